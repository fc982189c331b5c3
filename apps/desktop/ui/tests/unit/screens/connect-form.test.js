import { describe, expect, test } from 'vitest';
import {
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

// The script's own conversion of the whole text: white space around it is
// ignored, and the decimal, hexadecimal and exponent forms of a whole number
// in range pass; the number, not the text, is sent.
describe('port', () => {
  test.each([
    [' 443 ', 443],
    ['1', 1],
    ['022', 22],
    ['65535', 65535],
    ['\t8022\n', 8022],
    ['22.0', 22],
    ['0x16', 22],
    ['1e3', 1000],
    ['+22', 22],
  ])('%j passes and %j is sent', (port, sent) => {
    expect(checkConnectForm(form({ port }))).toEqual({});
    expect(connectTarget(form({ port })).port).toBe(sent);
  });

  test.each(['', '   ', '0', '65536', '22.5', '-22', 'abc', '22a', '1e9', 'Infinity', 'NaN', '-0', '0x10000', '２２', '100000'])('%j fails', (port) => {
    expect(checkConnectForm(form({ port }))).toEqual({ port: 'validation.port' });
  });
});

describe('form check', () => {
  // The host fails only when empty or with white space inside; what only
  // the backend refuses (its characters, its length) is its SSH_INVALID_TARGET.
  test.each([
    ['host with spaces around is fine', { host: '  example.org  ' }, {}],
    ['host of spaces', { host: '   ' }, { host: 'validation.host' }],
    ['host with a space inside', { host: 'exa mple.org' }, { host: 'validation.host' }],
    ['host with a tab inside', { host: 'exa\tmple' }, { host: 'validation.host' }],
    ['host with a no-break space inside', { host: 'exa\u00a0mple' }, { host: 'validation.host' }],
    ['host with an underscore is left to the backend', { host: 'my_host' }, {}],
    ['host with a Cyrillic letter is left to the backend', { host: 'сервер.рф' }, {}],
    ['a pasted user@host is left as it is', { host: 'root@example.org' }, {}],
    ['a pasted host:port is left as it is', { host: 'example.org:2201' }, {}],
    ['host of 254 characters is left to the backend', { host: 'a'.repeat(254) }, {}],
    ['IPv6 literal, with or without brackets', { host: '[::1]' }, {}],
    ['user of spaces', { user: '   ' }, { user: 'validation.user' }],
    ['user of 33 characters is left to the backend', { user: 'u'.repeat(33) }, {}],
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
  test('target trimmed, port as a number, a pasted address as it is', () => {
    expect(connectTarget(form({ host: ' Example.org ', port: ' 2222 ', user: ' admin ' }))).toEqual({
      host: 'Example.org', port: 2222, user: 'admin',
    });
    expect(connectTarget(form({ host: ' deploy@example.org:2201 ', port: '0x16' }))).toEqual({
      host: 'deploy@example.org:2201', port: 22, user: 'root',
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
});
