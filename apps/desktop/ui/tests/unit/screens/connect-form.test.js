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
  withoutSecrets,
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
    ['0x16', 22],
    ['1e3', 1000],
    ['22.0', 22],
    ['1', 1],
    ['65535', 65535],
    ['\t8022\n', 8022],
  ])('%j passes and %j is sent', (port, sent) => {
    expect(checkConnectForm(form({ port }))).toEqual({});
    expect(connectTarget(form({ port })).port).toBe(sent);
  });

  test.each(['', '   ', '0', '65536', '22.5', '-22', 'abc', '22a', '1e9', 'Infinity', 'NaN', '-0'])('%j fails', (port) => {
    expect(checkConnectForm(form({ port }))).toEqual({ port: 'validation.port' });
  });
});

describe('form check', () => {
  test.each([
    ['host with spaces around is fine', { host: '  example.org  ' }, {}],
    ['host of spaces', { host: '   ' }, { host: 'validation.host' }],
    ['host with a space inside', { host: 'exa mple.org' }, { host: 'validation.host' }],
    ['host with a tab inside', { host: 'exa\tmple' }, { host: 'validation.host' }],
    ['host with a no-break space inside', { host: 'exa\u00a0mple' }, { host: 'validation.host' }],
    ['host with an underscore is left to the backend', { host: 'my_host' }, {}],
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
