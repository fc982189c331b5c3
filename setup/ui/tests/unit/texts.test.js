import { describe, expect, test } from 'vitest';
import { en, failureKey, pageLanguage, ru, text } from '../../src/texts.js';

describe('texts', () => {
  test('both tables hold the same 62 keys in the same order', () => {
    expect(Object.keys(en)).toHaveLength(62);
    expect(Object.keys(ru)).toEqual(Object.keys(en));
  });

  test('placeholders are filled as text; one without a value stays', () => {
    expect(text('en', 'open', { name: '<b>Tarnwick</b>' })).toBe('Open <b>Tarnwick</b>');
    expect(text('ru', 'busy', {})).toBe('Устанавливаем {{name}}');
    expect(text('de', 'install')).toBe('Install');
  });

  test.each([
    ['ru-RU', 'ru'],
    ['ru', 'ru'],
    ['uk-UA', 'en'],
    ['en-GB', 'en'],
    ['de', 'en'],
    [undefined, 'en'],
  ])('web view language %s gives %s', (navigatorLanguage, language) => {
    expect(pageLanguage(navigatorLanguage)).toBe(language);
  });

  test('the texts speak of this system: no Windows, Recycle Bin or Start menu', () => {
    for (const table of [en, ru]) {
      for (const [key, value] of Object.entries(table)) {
        expect(value, key).not.toMatch(/Windows|Recycle|Start menu|«Пуск»/);
      }
    }
  });
});

describe('showFailure keys', () => {
  test.each([
    ['filesUnavailable', 'filesUnavailable'],
    ['closeApplication', 'closeApplication'],
    ['payloadInvalid', 'payloadInvalid'],
    ['unsafePath', 'unsafePath'],
    ['customLocation', 'customLocation'],
    ['shortcutConflict', 'shortcutConflict'],
    ['anotherInstaller', 'anotherInstaller'],
    ['recoveryRequired', 'recoveryRequired'],
    ['systemUnavailable', 'systemUnavailable'],
    ['notInstalled', 'notInstalled'],
    ['dataRemovalUnavailable', 'dataRemovalUnavailable'],
    ['dataRemovalFailed', 'dataRemovalFailed'],
    ['busy', 'busyError'],
    ['invalidAction', 'systemUnavailable'],
    ['unknownProduct', 'systemUnavailable'],
    // text keys that are not error codes never show as an error
    ['install', 'systemUnavailable'],
    ['version', 'systemUnavailable'],
    ['', 'systemUnavailable'],
    ['Command plugin:window|close not allowed by ACL', 'systemUnavailable'],
    [{ code: 'filesUnavailable' }, 'systemUnavailable'],
    [null, 'systemUnavailable'],
    [new Error('bridge missing'), 'systemUnavailable'],
  ])('%j shows %s', (reason, key) => {
    expect(failureKey(reason)).toBe(key);
  });
});
