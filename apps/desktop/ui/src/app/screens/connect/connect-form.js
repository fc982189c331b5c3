// The connect form's rules: its defaults, the check run on submit and what
// the form turns into for the backend. No DOM: the screen renders the values
// and the field errors these functions give.

/** The form as the wizard first shows it. The port stays text, as typed. */
export function defaultConnectValues() {
  return { host: '', port: '22', user: 'root', method: 'password', password: '', keyPath: '', passphrase: '' };
}

/**
 * The port text as the page sends it: decimal digits only, white space
 * around them ignored; anything else ("", "0x899", "1e3", "22.0") is NaN.
 */
function portNumber(text) {
  const digits = typeof text === 'string' ? text.trim() : '';
  return /^[0-9]{1,5}$/.test(digits) ? Number(digits) : NaN;
}

// What `ssh` takes after these options is their value, not the destination.
const SSH_OPTIONS_WITH_VALUE = new Set(['-b', '-c', '-D', '-E', '-e', '-F', '-I', '-i', '-J', '-L', '-m', '-O', '-o', '-Q', '-R', '-S', '-W', '-w']);

// The destination of a pasted `ssh …` command line, with its -p and -l.
function fromSshCommand(words) {
  const out = {};
  for (let i = 1; i < words.length; i += 1) {
    const word = words[i];
    if (word === '-p' || word === '-l') {
      const value = words[i + 1] ?? '';
      if (word === '-p') out.port = value;
      else out.user = value;
      i += 1;
    } else if (/^-p[0-9]+$/.test(word)) {
      out.port = word.slice(2);
    } else if (SSH_OPTIONS_WITH_VALUE.has(word)) {
      i += 1;
    } else if (!word.startsWith('-') && out.destination === undefined) {
      out.destination = word;
    }
  }
  return out;
}

/**
 * A pasted address split into the form's fields: "root@host", "ssh://
 * root@host:2201", "https://host/path", "host:2201", "[::1]:2201" and "ssh
 * -p 2201 root@host" give {host, user?, port?}; a web address's port is the
 * web server's and is dropped. A bare IPv6 address stays whole. Answers null
 * when there is nothing to split.
 */
export function splitAddress(text) {
  let rest = typeof text === 'string' ? text.trim() : '';
  const out = {};
  const words = rest.split(/\s+/u);
  if (words.length > 1 && words[0] === 'ssh') {
    const command = fromSshCommand(words);
    if (command.destination === undefined) return null;
    rest = command.destination;
    if (command.port !== undefined) out.port = command.port;
    if (command.user !== undefined) out.user = command.user;
  }
  let web = false;
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//u.exec(rest);
  if (scheme) {
    web = scheme[1].toLowerCase() !== 'ssh';
    rest = rest.slice(scheme[0].length).split(/[/?#]/u)[0];
  }
  const at = rest.lastIndexOf('@');
  if (at > 0) {
    out.user = rest.slice(0, at);
    rest = rest.slice(at + 1);
  }
  const bracketed = /^\[([^\]]*)\](?::([0-9]+))?$/u.exec(rest);
  if (bracketed) {
    rest = bracketed[1];
    if (bracketed[2] !== undefined) out.port = bracketed[2];
  } else if ((rest.match(/:/g) ?? []).length === 1) {
    const [host, port] = rest.split(':');
    if (/^[0-9]+$/.test(port)) {
      rest = host;
      out.port = port;
    }
  }
  if (web) delete out.port;
  out.host = rest;
  const same = out.host === (typeof text === 'string' ? text.trim() : '') && out.user === undefined && out.port === undefined;
  return same ? null : out;
}

/**
 * The form with its address split into the fields (`splitAddress`): the
 * values are the same object when there was nothing to split.
 */
export function withSplitAddress(values) {
  const split = splitAddress(values.host);
  if (split === null) return values;
  const next = { ...values, host: split.host };
  if (split.user !== undefined && split.user !== '') next.user = split.user;
  if (split.port !== undefined) next.port = split.port;
  return next;
}

/**
 * The key of what to change in an address the backend would refuse (a
 * host's characters are Latin letters, digits, ".", "-", ":", "[" and "]"),
 * or null for an address that may be sent.
 */
function hostProblem(host) {
  if (host === '') return 'validation.host';
  if (/\s/u.test(host)) return 'validation.hostSpaces';
  if (/[/?#]/u.test(host)) return 'validation.hostPath';
  if (host.includes('@')) return 'validation.hostUser';
  if (!/^[A-Za-z0-9.:[\]-]+$/u.test(host)) return 'validation.hostCharacters';
  if (host.length > 253) return 'validation.hostLength';
  return null;
}

/** True for a whole number from 1 to 65535. */
function isValidPort(number) {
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
  const host = hostProblem(text(values.host).trim());
  if (host !== null) errors.host = host;
  if (!isValidPort(portNumber(values.port))) errors.port = 'validation.port';
  const user = text(values.user).trim();
  if (user === '') errors.user = 'validation.user';
  else if (!/^[A-Za-z0-9._-]{1,32}$/u.test(user)) errors.user = 'validation.userCharacters';
  if (values.method === 'key') {
    if (text(values.keyPath).trim() === '') errors.keyPath = 'validation.keyPath';
  } else if (text(values.password) === '') {
    errors.password = 'validation.password';
  }
  return errors;
}

/**
 * The field error for a connection field the backend refused
 * (SSH_INVALID_TARGET carries "host", "port" or "user"): {field, key}, or
 * null for any other error.
 */
export function refusedTargetField(error, carried) {
  if (error?.code !== 'SSH_INVALID_TARGET') return null;
  const keys = { host: 'validation.hostCharacters', port: 'validation.port', user: 'validation.userCharacters' };
  return Object.prototype.hasOwnProperty.call(keys, carried) ? { field: carried, key: keys[carried] } : null;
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

/**
 * What the wizard keeps of a sign-in that worked, to sign in again after the
 * connection is lost: the method and key path, and whether the key wanted a
 * passphrase; never the secret itself.
 */
export function keptAuth(auth) {
  if (auth?.method === 'key') return Object.freeze({ method: 'key', path: auth.path, needsSecret: auth.passphrase !== null && auth.passphrase !== undefined });
  return Object.freeze({ method: 'password', needsSecret: true });
}

/** The `SshAuth` of a kept sign-in with the secret typed again. */
export function authAgain(kept, secret) {
  if (kept.method === 'key') return { method: 'key', path: kept.path, passphrase: kept.needsSecret ? secret : null };
  return { method: 'password', password: secret };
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
