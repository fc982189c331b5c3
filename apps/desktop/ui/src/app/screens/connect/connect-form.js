// The connect form's rules: its defaults, the check run on submit and what
// the form turns into for the backend. No DOM: the screen renders the values
// and the field errors these functions give.

/** The form as the wizard first shows it. The port stays text, as typed. */
export function defaultConnectValues() {
  return { host: '', port: '22', user: 'root', method: 'password', password: '', keyPath: '', passphrase: '' };
}

/**
 * The port text as the page sends it: the script's own conversion of the
 * whole text to a number. White space around it is ignored, an empty text
 * gives 0, and "22.0", "0x16" and "1e3" give 22, 22 and 1000.
 */
function portNumber(text) {
  return Number(typeof text === 'string' ? text : '');
}

/** True for a whole number from 1 to 65535. */
function isValidPort(number) {
  return Number.isInteger(number) && number >= 1 && number <= 65535;
}

const text = (value) => (typeof value === 'string' ? value : '');

/**
 * Checks every field at once and answers the failing ones, each with the key
 * of its message in the `connect` namespace. An empty object means the form
 * may be sent. The password is not trimmed: a password of spaces passes. The
 * backend checks the target more strictly (the characters of a host and a
 * user); what only it refuses comes back as SSH_INVALID_TARGET.
 */
export function checkConnectForm(values) {
  const errors = {};
  const host = text(values.host).trim();
  if (host === '' || /\s/u.test(host)) errors.host = 'validation.host';
  if (!isValidPort(portNumber(values.port))) errors.port = 'validation.port';
  if (text(values.user).trim() === '') errors.user = 'validation.user';
  if (values.method === 'key') {
    if (text(values.keyPath).trim() === '') errors.keyPath = 'validation.keyPath';
  } else if (text(values.password) === '') {
    errors.password = 'validation.password';
  }
  return errors;
}

/** True when the check found nothing. */
export function formIsValid(errors) {
  return Object.keys(errors).length === 0;
}

/** The `SshTarget` the form describes: host and user trimmed, the port as a number. */
export function connectTarget(values) {
  return { host: text(values.host).trim(), port: portNumber(values.port), user: text(values.user).trim() };
}

/**
 * The `SshAuth` of the chosen method only: the password as typed, or the
 * key path trimmed with the passphrase as typed (null when empty).
 */
export function connectAuth(values) {
  if (values.method === 'key') {
    const passphrase = text(values.passphrase);
    return { method: 'key', path: text(values.keyPath).trim(), passphrase: passphrase === '' ? null : passphrase };
  }
  return { method: 'password', password: text(values.password) };
}

/** The form values once a login succeeded: the secrets are gone. */
export function withoutSecrets(values) {
  return { ...values, password: '', passphrase: '' };
}

/** The key path after Browse: a chosen path replaces it, a cancel keeps it. */
export function pickedKeyPath(current, picked) {
  return typeof picked === 'string' ? picked : current;
}
