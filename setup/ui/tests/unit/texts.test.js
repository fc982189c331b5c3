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

  // Where a text names a place of the system, it names this one; every
  // other word stays as written (verbs, letter case).
  test.each([
    ['scope', 'For your user account only', 'Только для вашей учётной записи'],
    ['startMenu', 'Applications menu shortcut', 'Ярлык в меню приложений'],
    [
      'deleteDataHint',
      'The listed local folders will be sent to the Trash. Exported files, backups, accounts and server data are not affected.',
      'Выбранные локальные папки будут отправлены в корзину. Экспортированные файлы, резервные копии, аккаунты и данные на серверах не затрагиваются.',
    ],
    [
      'dataRemovedHint',
      'The app has been uninstalled. The selected local data was sent to the Trash.',
      'Приложение удалено. Выбранные локальные данные отправлены в корзину.',
    ],
    [
      'confirmDataText',
      'Settings, profiles and history in the listed folders will be sent to the Trash. A future installation will start without this data.',
      'Настройки, профили и история из перечисленных папок будут перемещены в корзину. После повторной установки приложение начнёт работу без этих данных.',
    ],
    [
      'systemUnavailable',
      'The system could not complete a required operation. Try again; if it persists, contact support.',
      'Система не выполнила необходимую операцию. Повторите попытку. Если ошибка повторится, обратитесь в поддержку.',
    ],
    [
      'dataRemovalFailed',
      'The app was uninstalled, but data cleanup did not finish. Processed folders are in the Trash; the rest remain in place. Retry cleanup or keep the remaining data.',
      'Приложение удалено, но очистка данных завершилась не полностью. Уже обработанные папки отправлены в корзину; остальные остались на месте. Повторите очистку или сохраните оставшиеся данные.',
    ],
  ])('%s names this system\'s place and nothing else changes', (key, english, russian) => {
    expect(en[key]).toBe(english);
    expect(ru[key]).toBe(russian);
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
