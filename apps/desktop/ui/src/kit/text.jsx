// The kit's own texts in Russian and English, looked up by flat dotted keys
// and formatted with the language's number format and plural rules. The kit
// speaks the page's language when it is Russian or English, else English.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { formatParts, parseMessage } from './message-format.js';
import en from './texts/en.js';
import * as notifications from './texts/notifications.js';
import ru from './texts/ru.js';

export const KIT_LANGUAGES = Object.freeze(['ru', 'en']);

export const KIT_DICTIONARY = Object.freeze({ ru: Object.freeze({ ...ru }), en: Object.freeze({ ...en }) });

/** The notification pages' copy: every kit text plus the notification texts. */
export const NOTIFICATION_KIT_DICTIONARY = Object.freeze({
  ru: Object.freeze({ ...ru, ...notifications.ru }),
  en: Object.freeze({ ...en, ...notifications.en }),
});

/** The kit language for a page language: "ru" or "en" as they are, else "en". */
export function kitLanguage(language) {
  return language === 'ru' || language === 'en' ? language : 'en';
}

/**
 * A lookup over one dictionary: (language, key, params) → text. Parsed
 * messages are kept per language and key; number formats and plural rules
 * once per language.
 */
export function createKitText(dictionary) {
  const parsed = new Map();
  const formats = new Map();

  return function text(language, key, params = {}) {
    if (typeof language !== 'string' || !KIT_LANGUAGES.includes(language)) {
      throw new RangeError(`язык ${language} не входит в ${KIT_LANGUAGES.join(', ')}`);
    }
    const messages = dictionary[language];
    if (typeof key !== 'string' || !Object.hasOwn(messages, key)) throw new RangeError(`нет строки ${key}`);
    const cacheKey = `${language}:${key}`;
    let parts = parsed.get(cacheKey);
    if (!parts) {
      parts = parseMessage(messages[key]);
      parsed.set(cacheKey, parts);
    }
    let format = formats.get(language);
    if (!format) {
      format = { numbers: new Intl.NumberFormat(language), plurals: new Intl.PluralRules(language) };
      formats.set(language, format);
    }
    return formatParts(parts, params, format.numbers, format.plurals);
  };
}

/** The kit's texts: kitText("ru", "common.close") → "Закрыть". */
export const kitText = createKitText(KIT_DICTIONARY);

/** The notification pages' texts (the kit's plus "notifications.*"). */
export const notificationKitText = createKitText(NOTIFICATION_KIT_DICTIONARY);

/**
 * The page language the kit follows. Pages provide their internationalisation
 * library's current language; without a provider the root element's `lang`.
 */
const KitLanguageContext = createContext(null);

export function KitLanguage({ language, children }) {
  return <KitLanguageContext.Provider value={language}>{children}</KitLanguageContext.Provider>;
}

export function useKitLanguage() {
  const language = useContext(KitLanguageContext);
  return kitLanguage(language ?? globalThis.document?.documentElement.getAttribute('lang'));
}

/** The kit's texts bound to the current kit language: t("common.close"). */
export function useKitText() {
  const language = useKitLanguage();
  return (key, params) => kitText(language, key, params);
}
