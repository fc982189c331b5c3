// The connect form's rules: its defaults, the check run on submit and what
// the form turns into for the backend. No DOM: the screen renders the values
// and the field errors these functions give.

/** The form as the wizard first shows it. The port stays text, as typed. */
export function defaultConnectValues() {
  return { host: '', port: '22', user: 'root', method: 'password', password: '', keyPath: '', passphrase: '' };
}

/**
 * The port text as the page sends it: the script's own conversion of the
 * whole text to a number (white space around it ignored, "" is 0, "0x16" is
 * 22, "1e3" is 1000, anything else that is not a number is NaN).
 */
export function portNumber(text) {
  return Number(text);
}

/** True for a whole number from 1 to 65535. */
export function isValidPort(number) {
  return Number.isInteger(number) && number >= 1 && number <= 65535;
}

const text = (value) => (typeof value === 'string' ? value : '');

/**
 * Checks every field at once and answers the failing ones, each with the key
 * of its message in the `connect` namespace. An empty object means the form
 * may be sent. The password is not trimmed: a password of spaces passes.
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

/**
 * The form after a refused sign-in, and the field the user should mend: with
 * a password the password, emptied; with a key the key file, whose
 * passphrase is emptied (a key file the program could not read at sign-in
 * points at the passphrase when one was typed).
 */
export function refusedField(values, code) {
  if (values.method === 'key') {
    const field = code === 'SSH_KEY_FILE' && text(values.passphrase) !== '' ? 'passphrase' : 'keyPath';
    return { values: { ...values, passphrase: '' }, field };
  }
  return { values: { ...values, password: '' }, field: 'password' };
}

/**
 * What the key file check found, as a field error: {field, key} with the
 * key of its text in the `connect` namespace, or null for a good key. The
 * causes are the backend's (`ssh_check_key_file`); an unknown cause reads as
 * "not a key".
 */
export const KEY_FILE_CAUSES = Object.freeze({
  missing: 'keyPath',
  notFile: 'keyPath',
  unreadable: 'keyPath',
  publicKey: 'keyPath',
  notKey: 'keyPath',
  corrupted: 'keyPath',
  unsupported: 'keyPath',
  passphraseNeeded: 'passphrase',
  wrongPassphrase: 'passphrase',
});

export function keyFileProblem(answer) {
  if (answer === null || answer === undefined) return null;
  const cause = Object.prototype.hasOwnProperty.call(KEY_FILE_CAUSES, answer.cause) ? answer.cause : 'notKey';
  return { field: KEY_FILE_CAUSES[cause], key: `keyCheck.${cause}` };
}
