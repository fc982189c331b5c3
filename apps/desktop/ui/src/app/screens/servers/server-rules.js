// The server list's own rules, without a DOM: which agents are behind the
// update server, and the host a server id names.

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
