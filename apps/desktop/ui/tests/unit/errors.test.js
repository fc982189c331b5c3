import { describe, expect, test } from 'vitest';
import { normalizeError } from '../../src/app/errors/errors.js';

const noPrototype = Object.assign(Object.create(null), { reason: 'x' });

describe('normalizeError', () => {
  test.each([
    ['a command error', { code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' }, { code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' }],
    ['a code without a message', { code: 'SERVER_NOT_FOUND' }, { code: 'SERVER_NOT_FOUND', message: '' }],
    ['a message that is not text', { code: 'X', message: 42 }, { code: 'X', message: '42' }],
    ['a null message', { code: 'X', message: null }, { code: 'X', message: 'null' }],
    ['extra keys are dropped', { code: 'X', message: 'm', detail: 1 }, { code: 'X', message: 'm' }],
    ['a plain text of a refused call', 'Command ssh_connect not allowed by ACL', { code: 'UNKNOWN', message: 'Command ssh_connect not allowed by ACL' }],
    ['an error object', new TypeError('bad'), { code: 'UNKNOWN', message: 'bad' }],
    ['an error object with a text code', Object.assign(new Error('gone'), { code: 'ENOENT' }), { code: 'ENOENT', message: 'gone' }],
    ['an object whose code is not text', { code: 7, message: 'm' }, { code: 'UNKNOWN', message: '[object Object]' }],
    ['null', null, { code: 'UNKNOWN', message: 'null' }],
    ['undefined', undefined, { code: 'UNKNOWN', message: 'undefined' }],
    ['a number', 5, { code: 'UNKNOWN', message: '5' }],
    ['an object without a prototype', noPrototype, { code: 'UNKNOWN', message: '{"reason":"x"}' }],
  ])('%s', (_name, thrown, expected) => {
    expect(normalizeError(thrown)).toEqual(expected);
  });

  test.each([
    { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' },
    'plain text',
    new Error('boom'),
    { code: 'X' },
    null,
  ])('is idempotent for %s', (thrown) => {
    const once = normalizeError(thrown);
    expect(normalizeError(once)).toEqual(once);
    expect(normalizeError(normalizeError(once))).toEqual(once);
  });
});
