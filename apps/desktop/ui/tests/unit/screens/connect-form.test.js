import { describe, expect, test } from 'vitest';
import en from '../../../src/app/texts/en.js';
import ru from '../../../src/app/texts/ru.js';
import {
  KEY_FILE_CAUSES,
  keyFileProblem,
  refusedField,
  checkConnectForm,
  connectAuth,
  connectTarget,
  defaultConnectValues,
  formIsValid,
  pickedKeyPath,
  splitAddress,
  withSplitAddress,
  withoutSecrets,
  keptAuth,
  authAgain,
} from '../../../src/app/screens/connect/connect-form.js';

const form = (over = {}) => ({ ...defaultConnectValues(), host: 'example.org', password: 'secret', ...over });

describe('defaults', () => {
  test('port 22 as text, root, password method, everything else empty', () => {
    expect(defaultConnectValues()).toEqual({
      host: '', port: '22', user: 'root', method: 'password', password: '', keyPath: '', passphrase: '',
    });
  });
  test('each call gives a fresh object', () => {
    const a = defaultConnectValues();
    a.host = 'changed';
    expect(defaultConnectValues().host).toBe('');
  });
});

describe('port', () => {
  test.each([
    [' 443 ', 443],
    ['1', 1],
    ['022', 22],
    ['65535', 65535],
    ['\t8022\n', 8022],
  ])('%j passes and %j is sent', (port, sent) => {
    expect(checkConnectForm(form({ port }))).toEqual({});
    expect(connectTarget(form({ port })).port).toBe(sent);
  });

  // Digits only: the script's own number reading would take "1e3" as 1000
  // and "0x899" as 2201.
  test.each(['', '   ', '0', '65536', '22.5', '-22', 'abc', '22a', '1e9', 'Infinity', 'NaN', '-0', '0x16', '0x899', '1e3', '22.0', '+22', '２２', '100000'])('%j fails', (port) => {
    expect(checkConnectForm(form({ port }))).toEqual({ port: 'validation.port' });
  });
});

describe('form check', () => {
  test.each([
    ['host with spaces around is fine', { host: '  example.org  ' }, {}],
    ['host of spaces', { host: '   ' }, { host: 'validation.host' }],
    ['host with a space inside', { host: 'exa mple.org' }, { host: 'validation.hostSpaces' }],
    ['host with a tab inside', { host: 'exa\tmple' }, { host: 'validation.hostSpaces' }],
    ['host with a no-break space inside', { host: 'exa\u00a0mple' }, { host: 'validation.hostSpaces' }],
    ['host with an underscore', { host: 'my_host' }, { host: 'validation.hostCharacters' }],
    ['host with a Cyrillic letter', { host: 'сервер.рф' }, { host: 'validation.hostCharacters' }],
    ['host with a path', { host: 'example.org/panel' }, { host: 'validation.hostPath' }],
    ['host with a user', { host: '@example.org' }, { host: 'validation.hostUser' }],
    ['host of 254 characters', { host: 'a'.repeat(254) }, { host: 'validation.hostLength' }],
    ['host of 253 characters', { host: 'a'.repeat(253) }, {}],
    ['IPv6 literal, with or without brackets', { host: '[::1]' }, {}],
    ['user of spaces', { user: '   ' }, { user: 'validation.user' }],
    ['empty password', { password: '' }, { password: 'validation.password' }],
    ['password of spaces passes', { password: '   ' }, {}],
    ['key method without a path', { method: 'key', keyPath: '  ' }, { keyPath: 'validation.keyPath' }],
    ['key method ignores the password', { method: 'key', keyPath: '/k', password: '' }, {}],
    ['password method ignores the key path', { keyPath: '' }, {}],
    ['passphrase has no rule', { method: 'key', keyPath: '/k', passphrase: '' }, {}],
  ])('%s', (_name, over, errors) => {
    expect(checkConnectForm(form(over))).toEqual(errors);
  });

  test('every failing field at once', () => {
    const errors = checkConnectForm({ ...defaultConnectValues(), port: '0', user: '' });
    expect(errors).toEqual({
      host: 'validation.host', port: 'validation.port', user: 'validation.user', password: 'validation.password',
    });
    expect(formIsValid(errors)).toBe(false);
    expect(formIsValid({})).toBe(true);
  });
});

// What a pasted address becomes: the fields after the split, or the message
// at the address field when it still cannot be sent.
describe('pasted addresses', () => {
  test.each([
    ['root@host', { host: 'host', port: '22', user: 'root' }, {}],
    ['admin@203.0.113.5', { host: '203.0.113.5', port: '22', user: 'admin' }, {}],
    ['ssh://host', { host: 'host', port: '22', user: 'root' }, {}],
    ['ssh://deploy@host:2201', { host: 'host', port: '2201', user: 'deploy' }, {}],
    ['ssh://deploy@host:2201/', { host: 'host', port: '2201', user: 'deploy' }, {}],
    ['https://host/', { host: 'host', port: '22', user: 'root' }, {}],
    ['https://panel.host:8443/servers?id=1', { host: 'panel.host', port: '22', user: 'root' }, {}],
    ['host:2201', { host: 'host', port: '2201', user: 'root' }, {}],
    ['[::1]:2201', { host: '::1', port: '2201', user: 'root' }, {}],
    ['[2001:db8::5]', { host: '2001:db8::5', port: '22', user: 'root' }, {}],
    ['2001:db8::5', { host: '2001:db8::5', port: '22', user: 'root' }, {}],
    ['ssh root@host', { host: 'host', port: '22', user: 'root' }, {}],
    ['ssh -p 2201 deploy@host', { host: 'host', port: '2201', user: 'deploy' }, {}],
    ['ssh -i ~/.ssh/id_ed25519 -p2201 -l deploy host', { host: 'host', port: '2201', user: 'deploy' }, {}],
    ['  root@host  ', { host: 'host', port: '22', user: 'root' }, {}],
    ['host:99999', { host: 'host', port: '99999', user: 'root' }, { port: 'validation.port' }],
    ['host:abc', { host: 'host:abc', port: '22', user: 'root' }, {}],
    ['example.org/panel', { host: 'example.org/panel', port: '22', user: 'root' }, { host: 'validation.hostPath' }],
    ['my server', { host: 'my server', port: '22', user: 'root' }, { host: 'validation.hostSpaces' }],
    ['ssh', { host: 'ssh', port: '22', user: 'root' }, {}],
    ['ssh -p 22', { host: 'ssh -p 22', port: '22', user: 'root' }, { host: 'validation.hostSpaces' }],
  ])('%j', (pasted, fields, errors) => {
    const after = withSplitAddress(form({ host: pasted }));
    expect({ host: after.host, port: after.port, user: after.user }).toEqual(fields);
    expect(checkConnectForm(after)).toEqual(errors);
  });

  test('nothing to split keeps the very same values', () => {
    const values = form({ host: 'example.org' });
    expect(withSplitAddress(values)).toBe(values);
    expect(splitAddress('example.org')).toBeNull();
    expect(splitAddress(undefined)).toBeNull();
  });

  test('a web address keeps the SSH port that was typed', () => {
    expect(withSplitAddress(form({ host: 'https://host:8443/', port: '2201' })).port).toBe('2201');
  });
});

describe('signing in again', () => {
  test.each([
    ['a password', { method: 'password', password: 'pw' }, { method: 'password', needsSecret: true }, 'typed', { method: 'password', password: 'typed' }],
    ['a key with a passphrase', { method: 'key', path: '/k', passphrase: 'pp' }, { method: 'key', path: '/k', needsSecret: true }, 'typed',
      { method: 'key', path: '/k', passphrase: 'typed' }],
    ['a key without one', { method: 'key', path: '/k', passphrase: null }, { method: 'key', path: '/k', needsSecret: false }, 'ignored',
      { method: 'key', path: '/k', passphrase: null }],
  ])('%s: the secret is never kept', (_name, auth, kept, secret, again) => {
    expect(keptAuth(auth)).toEqual(kept);
    expect(JSON.stringify(keptAuth(auth))).not.toMatch(/pw|pp/);
    expect(authAgain(keptAuth(auth), secret)).toEqual(again);
  });
});

describe('what is sent', () => {
  test('target trimmed, port as a number', () => {
    expect(connectTarget(form({ host: ' Example.org ', port: ' 2222 ', user: ' admin ' }))).toEqual({
      host: 'Example.org', port: 2222, user: 'admin',
    });
  });

  test.each([
    ['password as typed, untrimmed', { password: '  pa ss  ' }, { method: 'password', password: '  pa ss  ' }],
    ['key with no passphrase sends null', { method: 'key', keyPath: ' /root/.ssh/id ', passphrase: '' },
      { method: 'key', path: '/root/.ssh/id', passphrase: null }],
    ['passphrase of spaces sent as typed', { method: 'key', keyPath: '/k', passphrase: '  ' },
      { method: 'key', path: '/k', passphrase: '  ' }],
    ['only the chosen method is sent', { method: 'key', keyPath: '/k', password: 'kept' },
      { method: 'key', path: '/k', passphrase: null }],
  ])('%s', (_name, over, auth) => {
    expect(connectAuth(form(over))).toEqual(auth);
  });

  test('a login empties password and passphrase only', () => {
    const values = form({ method: 'key', keyPath: '/k', passphrase: 'pp' });
    expect(withoutSecrets(values)).toEqual({ ...values, password: '', passphrase: '' });
  });

  test.each([
    ['a chosen path replaces', '/old', '/new', '/new'],
    ['a cancel keeps', '/old', null, '/old'],
    ['anything that is not text keeps', '/old', undefined, '/old'],
  ])('browse: %s', (_name, current, picked, result) => {
    expect(pickedKeyPath(current, picked)).toBe(result);
  });

  // What the key file check found, at the field the user mends.
  test.each([
    ['a key that opens', null, null],
    ['no file', { cause: 'missing', message: 'm' }, { field: 'keyPath', key: 'keyCheck.missing' }],
    ['a folder', { cause: 'notFile', message: 'm' }, { field: 'keyPath', key: 'keyCheck.notFile' }],
    ['the public half', { cause: 'publicKey', message: 'm' }, { field: 'keyPath', key: 'keyCheck.publicKey' }],
    ['a text file', { cause: 'notKey', message: 'm' }, { field: 'keyPath', key: 'keyCheck.notKey' }],
    ['a format not supported', { cause: 'unsupported', message: 'm' }, { field: 'keyPath', key: 'keyCheck.unsupported' }],
    ['a passphrase needed', { cause: 'passphraseNeeded', message: 'm' }, { field: 'passphrase', key: 'keyCheck.passphraseNeeded' }],
    ['a wrong passphrase', { cause: 'wrongPassphrase', message: 'm' }, { field: 'passphrase', key: 'keyCheck.wrongPassphrase' }],
    ['a cause this page does not know', { cause: 'toString', message: 'm' }, { field: 'keyPath', key: 'keyCheck.notKey' }],
  ])('key file check: %s', (_name, answer, problem) => {
    expect(keyFileProblem(answer)).toEqual(problem);
  });

  test('every key file cause has its own text in both languages', () => {
    for (const texts of [ru, en]) {
      const keys = Object.keys(KEY_FILE_CAUSES).map((cause) => texts.connect.keyCheck[cause]);
      expect(keys.every((text) => typeof text === 'string' && text !== '')).toBe(true);
      expect(new Set(keys).size).toBe(keys.length);
    }
  });

  test.each([
    ['password', { method: 'password', password: 'pw', passphrase: 'pp' }, 'SSH_AUTH_FAILED', 'password', { password: '', passphrase: 'pp' }],
    ['key refused by the server', { method: 'key', password: 'pw', passphrase: 'pp' }, 'SSH_AUTH_FAILED', 'keyPath', { password: 'pw', passphrase: '' }],
    ['key file unreadable, passphrase typed', { method: 'key', passphrase: 'pp' }, 'SSH_KEY_FILE', 'passphrase', { passphrase: '' }],
    ['key file unreadable, no passphrase', { method: 'key', passphrase: '' }, 'SSH_KEY_FILE', 'keyPath', { passphrase: '' }],
  ])('a refused sign-in: %s', (_name, over, code, field, secrets) => {
    const result = refusedField(form(over), code);
    expect(result.field).toBe(field);
    expect(result.values).toEqual({ ...form(over), ...secrets });
  });
});
