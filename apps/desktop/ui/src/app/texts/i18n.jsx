// The main page's texts: one i18next instance over the Russian and English
// dictionaries, a provider for the root tree and a hook that re-renders a
// component when the language changes.
import i18next from 'i18next';
import { createContext } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import en from './en.js';
import ru from './ru.js';

const NAMESPACES = Object.freeze(['common', 'welcome', 'connect', 'fingerprint', 'preflight', 'install', 'agent', 'tail', 'errors']);
export const DICTIONARIES = Object.freeze({ ru, en });

/** Creates the translation instance for `language` (`ru` or `en`). */
export async function createTranslation(language) {
  const instance = i18next.createInstance();
  await instance.init({
    resources: DICTIONARIES,
    lng: language,
    fallbackLng: 'ru',
    supportedLngs: ['ru', 'en'],
    ns: NAMESPACES,
    defaultNS: 'common',
    // Preact puts every text into a text node, so a value such as a server name
    // is never read as markup; escaping here would show "&lt;" to the user.
    interpolation: { escapeValue: false },
    returnNull: false,
    returnEmptyString: true,
    showSupportNotice: false,
  });
  return instance;
}

const TranslationContext = createContext(null);

export function TranslationProvider({ i18n, children }) {
  return <TranslationContext.Provider value={i18n}>{children}</TranslationContext.Provider>;
}

/** The instance of the surrounding provider. */
function useTranslationInstance() {
  return useContext(TranslationContext);
}

/**
 * {t, i18n, language} for a list of namespaces whose first entry is the
 * screen's own; other namespaces are named with a prefix ("common:status.pass").
 */
export function useTexts(namespaces = ['common']) {
  const i18n = useTranslationInstance();
  const [language, setLanguage] = useState(i18n.language);
  useEffect(() => {
    const onChange = (next) => setLanguage(next);
    i18n.on('languageChanged', onChange);
    setLanguage(i18n.language);
    return () => i18n.off('languageChanged', onChange);
  }, [i18n]);
  const list = Array.isArray(namespaces) ? namespaces : [namespaces];
  const t = useMemo(() => i18n.getFixedT(language, list[0]), [i18n, language, list[0]]);
  return { t, i18n, language };
}
