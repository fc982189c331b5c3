// `ErrorNotice`: how every screen shows a `PageError`. The paragraph is the
// text of the error's code (a generic text for a code without one); behind a
// collapsed "details" disclosure, one line: the code, ": " and the message
// exactly as the backend sent it.
import { Callout } from '../../kit/index.js';
import { DICTIONARIES, useTexts } from '../texts/i18n.jsx';
import { normalizeError } from './errors.js';

const own = (table, key) => table !== null && typeof table === 'object' && Object.prototype.hasOwnProperty.call(table, key);

function errorText(language, key) {
  for (const lang of [language, 'ru']) {
    const table = DICTIONARIES[lang]?.errors;
    if (own(table, key) && typeof table[key] === 'string') return table[key];
  }
  return null;
}

// A refused access recovery comes back as RECOVERY_FAILED with the agent's
// own code in the message ("пароль сервера не подошёл: SERVER_PASSWORD_…");
// the agent's codes that the page has a text for are shown by that text.
const RECOVERY_CODES = ['SERVER_PASSWORD_WRONG', 'SERVER_PASSWORD_ATTEMPTS', 'SERVER_PASSWORD_UNSET'];

/** The code whose text the notice shows for {code, message}. */
export function noticeCode(code, message) {
  if (code !== 'RECOVERY_FAILED') return code;
  const agentCode = /([A-Z][A-Z0-9_]*)\s*$/.exec(message)?.[1];
  return RECOVERY_CODES.includes(agentCode) ? agentCode : code;
}

/**
 * What the notice shows for `error` in `language`: {text, summary, details}.
 * `details` is the line "code: message" (null for an empty message).
 */
export function errorNoticeContent(error, language) {
  const { code, message } = normalizeError(error);
  return {
    text: errorText(language, noticeCode(code, message)) ?? errorText(language, 'UNKNOWN'),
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
