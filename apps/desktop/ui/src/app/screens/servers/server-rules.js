// The server list's own rules, without a DOM: which agents are behind the
// update server, the host a server id names, and what the list makes of an
// opening's answer.

// Three runs of digits, optionally followed by "-" or "+" and anything.
const VERSION = /^(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;

function parseVersion(text) {
  if (typeof text !== 'string') return null;
  const match = VERSION.exec(text.trim());
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

/**
 * True when `latest` is a newer agent version than `installed`: both must be
 * major.minor.patch (a "-…" or "+…" suffix is ignored), compared as numbers
 * part by part. Anything that does not parse offers nothing.
 */
export function isAgentOutdated(installed, latest) {
  const a = parseVersion(installed);
  const b = parseVersion(latest);
  if (a === null || b === null) return false;
  for (let i = 0; i < 3; i += 1) {
    if (a[i] !== b[i]) return b[i] > a[i];
  }
  return false;
}

/**
 * The host part of a server id ("host:port"): the text before the last ":",
 * with the brackets of an IPv6 address taken off ("[2001:db8::1]:22" →
 * "2001:db8::1"); the whole id when it has no ":".
 */
export function hostOfServerId(id) {
  const text = String(id ?? '');
  const colon = text.lastIndexOf(':');
  const host = colon < 0 ? text : text.slice(0, colon);
  return host.startsWith('[') && host.endsWith(']') ? host.slice(1, -1) : host;
}

/**
 * The main window never goes to an address the backend hands it: the server's
 * page lives in a window of its own. An opening that answers an address is a
 * failure of that opening.
 */
const OPENED_IN_PLACE = Object.freeze({
  code: 'SERVER_WINDOW_FAILED',
  message: 'вместо окна сервера пришёл адрес страницы для главного окна',
});

/** Throws `OPENED_IN_PLACE` when `answer` of `server_open` carries an address. */
export function checkOpenAnswer(answer) {
  const url = answer?.url;
  if (url !== null && url !== undefined) throw OPENED_IN_PLACE;
  return answer;
}

/** The code of a failure that means the server shows another host key. */
export const HOST_KEY_CHANGED = 'SSH_HOST_KEY_MISMATCH';

/**
 * True for a failure that means the server no longer lets this computer in:
 * its agent refused the device token (access was recovered from another
 * computer, or revoked), or its sshd the device key (the server was
 * reinstalled) when opening or updating a saved server. The server password
 * mends both.
 */
export function accessLost(failure) {
  if (failure?.kind !== 'open' && failure?.kind !== 'update') return false;
  return failure.code === 'SERVER_TOKEN_REJECTED' || failure.code === 'SSH_AUTH_FAILED';
}
