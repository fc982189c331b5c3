import { describe, expect, test } from 'vitest';
import { errorNoticeContent } from '../../src/app/errors/error-notice.jsx';
import { createTranslation, DICTIONARIES } from '../../src/app/texts/i18n.jsx';

function leaves(tree, prefix = '') {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[`${prefix}${key}`, value]] : leaves(value, `${prefix}${key}.`),
  );
}
const placeholders = (text) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
// A text with a count has the plural forms of its language (Russian one,
// few, many, other; English one, other): the keys compare without them.
const PLURAL = /_(zero|one|two|few|many|other)$/;
const unplural = (keys) => [...new Set(keys.map((k) => k.replace(PLURAL, '')))].sort();

describe('dictionaries', () => {
  test('Russian and English hold the same namespaces and keys', () => {
    expect(Object.keys(DICTIONARIES.en)).toEqual(Object.keys(DICTIONARIES.ru));
    for (const ns of Object.keys(DICTIONARIES.ru)) {
      expect(unplural(leaves(DICTIONARIES.en[ns]).map(([k]) => k)), ns).toEqual(unplural(leaves(DICTIONARIES.ru[ns]).map(([k]) => k)));
    }
  });

  test('every text is non-empty and has the same placeholders in both languages', () => {
    for (const ns of Object.keys(DICTIONARIES.ru)) {
      const en = Object.fromEntries(leaves(DICTIONARIES.en[ns]));
      for (const [key, ru] of leaves(DICTIONARIES.ru[ns])) {
        const english = en[key] ?? en[key.replace(PLURAL, '_other')];
        expect(ru.trim(), `${ns}:${key}`).not.toBe('');
        expect(english.trim(), `${ns}:${key}`).not.toBe('');
        expect(placeholders(english), `${ns}:${key}`).toEqual(placeholders(ru));
      }
    }
  });

  test.each(['ru', 'en'])('every key resolves to its own text in %s, never to the key', async (language) => {
    const i18n = await createTranslation(language);
    for (const ns of Object.keys(DICTIONARIES.ru)) {
      for (const [key] of leaves(DICTIONARIES.ru[ns])) {
        const text = i18n.t(key, { ns, count: 3, host: 'h', name: 'n', current: 1, total: 5 });
        expect(text, `${ns}:${key}`).not.toBe(key);
        expect(text, `${ns}:${key}`).not.toMatch(/^[a-z]+(\.[A-Za-z]+)+$/);
      }
    }
  });

  test('a key missing in English comes from Russian, one missing in both is the key', async () => {
    const i18n = await createTranslation('en');
    i18n.addResource('ru', 'common', 'onlyRussian', 'только по-русски');
    expect(i18n.t('onlyRussian')).toBe('только по-русски');
    expect(i18n.t('no.such.key')).toBe('no.such.key');
  });

  test.each([
    ['ru', [0, 1, 2, 5, 21], ['Уведомления: 0 непрочитанных', 'Уведомления: 1 непрочитанное', 'Уведомления: 2 непрочитанных', 'Уведомления: 5 непрочитанных', 'Уведомления: 21 непрочитанное']],
    ['en', [0, 1, 2], ['Notifications: 0 unread', 'Notifications: 1 unread', 'Notifications: 2 unread']],
  ])('counts take the plural forms of %s', async (language, counts, texts) => {
    const i18n = await createTranslation(language);
    expect(counts.map((count) => i18n.t('notifications.title', { count }))).toEqual(texts);
  });

  test('placeholders are filled without escaping', async () => {
    const i18n = await createTranslation('ru');
    expect(i18n.t('servers.restoring', { ns: 'welcome', host: '<b>&' })).toBe('Открываем сервер «<b>&»…');
    expect(i18n.t('summaryPassed', { ns: 'preflight', count: 7 })).toBe('Пройдено: 7');
    expect(i18n.t('common:wizard.stepCounter', { current: 3, total: 5, name: 'Отпечаток сервера' })).toBe('3 / 5 · Отпечаток сервера');
  });
});

describe('ErrorNotice content', () => {
  // The paragraph is the code's text; the details line is the code, ": " and
  // the message exactly as received, in either language.
  test.each([
    [
      'a known code with a message',
      { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' },
      'ru',
      {
        text: 'Сервер не принял логин, пароль или ключ. Проверьте данные. После нескольких неудачных попыток хостинг может временно заблокировать ваш IP.',
        summary: 'Подробности',
        details: 'SSH_AUTH_FAILED: неверный логин, пароль или ключ',
      },
    ],
    [
      'the backend\'s Russian message in the English interface',
      { code: 'SSH_UNREACHABLE', message: 'сервер недоступен: Connection refused' },
      'en',
      {
        text: "The server isn't responding. Check the IP address and port and that the server is on.",
        summary: 'Details',
        details: 'SSH_UNREACHABLE: сервер недоступен: Connection refused',
      },
    ],
    [
      'a failed command',
      { code: 'INSTALL_COMMAND_FAILED', message: 'команда на сервере завершилась с ошибкой: No space left on device' },
      'en',
      {
        text: 'A command on the server failed. The error text below says what was missing.',
        summary: 'Details',
        details: 'INSTALL_COMMAND_FAILED: команда на сервере завершилась с ошибкой: No space left on device',
      },
    ],
    [
      'a silent agent',
      { code: 'INSTALL_HEALTH_CHECK_FAILED', message: 'агент не ответил после запуска' },
      'ru',
      {
        text: 'Агент запустился, но не ответил. Посмотрите журнал ниже.',
        summary: 'Подробности',
        details: 'INSTALL_HEALTH_CHECK_FAILED: агент не ответил после запуска',
      },
    ],
    [
      'a refused device token',
      { code: 'SERVER_TOKEN_REJECTED', message: 'агент не принял ключ этого устройства' },
      'en',
      {
        text: 'The agent refused this device. Enter the server password on the checks screen to get a new token.',
        summary: 'Details',
        details: 'SERVER_TOKEN_REJECTED: агент не принял ключ этого устройства',
      },
    ],
    [
      'a code without a text',
      { code: 'COMMAND_NOT_FOR_PAGE', message: 'команда не для этого окна' },
      'en',
      { text: 'Something went wrong. Please try again.', summary: 'Details', details: 'COMMAND_NOT_FOR_PAGE: команда не для этого окна' },
    ],
    [
      'a refused recovery whose agent code has no text',
      { code: 'RECOVERY_FAILED', message: 'пароль сервера не подошёл: AGENT_BUSY' },
      'ru',
      { text: 'Что-то пошло не так. Попробуйте ещё раз.', summary: 'Подробности', details: 'RECOVERY_FAILED: пароль сервера не подошёл: AGENT_BUSY' },
    ],
    ['an empty message', { code: 'SSH_TIMEOUT', message: '' }, 'en', { text: "The server didn't respond in time. Check the address and try again.", summary: 'Details', details: null }],
    ['a plain text rejection', 'Command x not allowed by ACL', 'en', { text: 'Something went wrong. Please try again.', summary: 'Details', details: 'UNKNOWN: Command x not allowed by ACL' }],
    ['an inherited name as code', { code: '__proto__', message: 'm' }, 'en', { text: 'Something went wrong. Please try again.', summary: 'Details', details: '__proto__: m' }],
  ])('%s', (_name, error, language, expected) => {
    expect(errorNoticeContent(error, language)).toEqual(expected);
  });

  test.each([
    ['SERVER_PASSWORD_WRONG', 'ru', 'Пароль сервера не подошёл. Проверьте раскладку клавиатуры и попробуйте ещё раз.'],
    ['SERVER_PASSWORD_ATTEMPTS', 'en', 'Too many wrong attempts. The agent is not accepting the server password for now — wait a few minutes and try again.'],
    ['SERVER_PASSWORD_UNSET', 'ru', 'На этом агенте не задан пароль сервера, поэтому вернуть доступ по паролю нельзя. Установите агента заново.'],
  ])('a refused recovery with the agent code %s shows that code\'s text (%s), the details as sent', (agentCode, language, text) => {
    const message = `пароль сервера не подошёл: ${agentCode}`;
    expect(errorNoticeContent({ code: 'RECOVERY_FAILED', message }, language)).toMatchObject({ text, details: `RECOVERY_FAILED: ${message}` });
    // Only a refused recovery is read this way.
    expect(errorNoticeContent({ code: 'SERVER_UPDATE_FAILED', message }, language).text).not.toBe(text);
  });

  // The codes the desktop commands return, each with its own text; a code
  // no command returns any more has none (it would hide a code that lost
  // its text behind one that is never sent).
  test('the error texts are those of the commands\' codes', () => {
    const codes = [
      'SSH_INVALID_TARGET', 'SSH_UNREACHABLE', 'SSH_TIMEOUT', 'SSH_HOST_NOT_TRUSTED', 'SSH_HOST_KEY_MISMATCH', 'SSH_AUTH_FAILED',
      'SSH_KEY_FILE', 'SSH_SESSION_NOT_FOUND', 'SSH_PROTOCOL', 'INSTALL_UNSUPPORTED_ARCH', 'INSTALL_AGENT_DOWNLOAD_FAILED',
      'INSTALL_CHECKSUM_MISMATCH', 'INSTALL_SUDO_PASSWORD_REQUIRED', 'INSTALL_COMMAND_FAILED', 'INSTALL_HEALTH_CHECK_FAILED',
      'INSTALL_UPLOAD_FAILED', 'INSTALL_DEVICE_KEY_FAILED', 'INSTALL_DEVICE_KEY_REJECTED', 'INSTALL_FORWARDING_BLOCKED',
      'SECRET_STORE_UNAVAILABLE', 'SECRET_STORE_ACCESS', 'DEVICE_KEY_BROKEN', 'DEVICE_KEY_RANDOM', 'SERVERS_IO', 'SERVERS_CORRUPTED',
      'SERVER_NOT_FOUND', 'SERVER_TOKEN_MISSING', 'SERVER_WINDOW_FAILED', 'SERVER_UPDATE_FAILED', 'SERVER_AGENT_SILENT',
      'SERVER_TOKEN_REJECTED', 'SERVER_AGENT_TOO_OLD', 'SERVER_FORGET_FAILED', 'APP_UPDATE_UNREACHABLE', 'APP_UPDATE_UNTRUSTED',
      'APP_UPDATE_NONE', 'APP_UPDATE_DISK', 'APP_UPDATE_FAILED',
    ];
    const gone = [
      'SSH_CONNECTION_LOST', 'SSH_PASSWORD_NOT_ACCEPTED', 'SSH_NO_SHARED_ALGORITHMS', 'SSH_HOST_NOT_FOUND', 'SSH_NOT_SSH', 'JOB_DROPPED',
      'INSTALL_AGENT_SITE_FAILED', 'INSTALL_DISK_FULL', 'INSTALL_ACCOUNT_TAKEN', 'INSTALL_SUDO_REFUSED', 'APP_UPDATE_MISSING',
      'SERVER_CONNECTION_LOST',
    ];
    for (const language of ['ru', 'en']) {
      const texts = new Set(codes.map((code) => errorNoticeContent({ code, message: '' }, language).text));
      expect(texts.size, language).toBe(codes.length);
      for (const code of gone) expect(Object.hasOwn(DICTIONARIES[language].errors, code), `${language} ${code}`).toBe(false);
    }
  });

  test('the product site is named in the three site texts', () => {
    for (const code of ['INSTALL_AGENT_DOWNLOAD_FAILED', 'APP_UPDATE_UNTRUSTED', 'APP_UPDATE_FAILED']) {
      for (const language of ['ru', 'en']) expect(errorNoticeContent({ code, message: '' }, language).text).toMatch(/tarnwick\.brellan\.com/);
    }
  });
});
