// `ErrorNotice`: how every screen shows a `PageError`. The paragraph is the
// text of the error's code (a generic text for a code without one); behind a
// "details" disclosure, our own explanation of the code in the interface
// language, then the technical line: the code and the text the backend
// carried (a library's or a server's own words).
import { Callout } from '../../kit/index.js';
import { DICTIONARIES, useTexts } from '../texts/i18n.jsx';
import { foreignToInterface, OPEN_DETAILS, splitErrorMessage } from './error-details.js';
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

function explanation(language, code) {
  for (const lang of [language, 'ru']) {
    const table = DICTIONARIES[lang]?.common?.errorDetails;
    if (own(table, code) && typeof table[code] === 'string') return table[code];
  }
  return null;
}

/**
 * What the notice shows for `error` in `language`: {text, summary,
 * explanation, details, open}. `details` is the technical line (null for an
 * empty message), `explanation` our own words for the code (null when the
 * message is not of the code's known form), `open` whether the details start
 * open (the code's text sends the reader there).
 */
export function errorNoticeContent(error, language) {
  const { code, message } = normalizeError(error);
  const split = message === '' ? { explained: false, carried: '' } : splitErrorMessage(code, message);
  const explained = split.explained ? explanation(language, code) : null;
  // The technical line: the code with what the backend carried (a known
  // form's own words are the page's to say), or the whole message of an
  // unknown form; either only where it is not Russian in another language.
  const raw = split.explained ? split.carried : message;
  const carried = foreignToInterface(raw, language) ? '' : raw;
  return {
    text: errorText(language, noticeCode(code, message)) ?? errorText(language, 'UNKNOWN'),
    summary: errorText(language, 'details'),
    explanation: message === '' ? null : explained,
    details: message === '' ? null : carried === '' ? code : `${code}: ${carried}`,
    open: OPEN_DETAILS.includes(code),
  };
}

// The kit's danger callout: the code's text, then the backend's own message
// behind the disclosure. `ref` reaches the callout, so an action that failed
// can put the focus on it (`useAsyncAction`'s `errorRef`).
export function ErrorNotice({ error, ref }) {
  const { language } = useTexts(['errors']);
  const { text, summary, explanation, details, open } = errorNoticeContent(error, language);
  return (
    <Callout ref={ref} tone="danger" role="alert" className="twk-error-notice">
      <p class="twk-error-notice__text">{text}</p>
      {details !== null && (
        <details class="twk-error-notice__details" open={open}>
          <summary>{summary}</summary>
          {explanation !== null && <p class="twk-error-notice__explanation">{explanation}</p>}
          <code class="twk-error-notice__code">{details}</code>
        </details>
      )}
    </Callout>
  );
}
