// `ErrorNotice`: how every screen shows a `PageError`. The paragraph is the
// text of the error's code (a generic text for a code without one); the
// backend's own message sits, with the code, behind a "details" disclosure.
import { Callout } from '../kit/index.js';
import { DICTIONARIES, useTexts } from './i18n.jsx';
import { normalizeError } from './errors.js';

const own = (table, key) => table !== null && typeof table === 'object' && Object.prototype.hasOwnProperty.call(table, key);

function errorText(language, key) {
  for (const lang of [language, 'ru']) {
    const table = DICTIONARIES[lang]?.errors;
    if (own(table, key) && typeof table[key] === 'string') return table[key];
  }
  return null;
}

/** What the notice shows for `error` in `language`: {text, summary, details}. */
export function errorNoticeContent(error, language) {
  const { code, message } = normalizeError(error);
  return {
    text: errorText(language, code) ?? errorText(language, 'UNKNOWN'),
    summary: errorText(language, 'details'),
    details: message === '' ? null : `${code}: ${message}`,
  };
}

// The kit's danger callout: the code's text, then the backend's own message
// behind the disclosure. `ref` reaches the callout, so an action that failed
// can put the focus on it (`useAsyncAction`'s `errorRef`).
export function ErrorNotice({ error, ref }) {
  const { language } = useTexts(['errors']);
  const { text, summary, details } = errorNoticeContent(error, language);
  return (
    <Callout ref={ref} tone="danger" role="alert" className="twk-error-notice">
      <p class="twk-error-notice__text">{text}</p>
      {details !== null && (
        <details class="twk-error-notice__details">
          <summary>{summary}</summary>
          <code class="twk-error-notice__code">{details}</code>
        </details>
      )}
    </Callout>
  );
}
