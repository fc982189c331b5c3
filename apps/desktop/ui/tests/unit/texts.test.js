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
    ['ru', [0, 1, 2, 5, 21], ['Уведомления', 'Уведомления: 1 непрочитанное', 'Уведомления: 2 непрочитанных', 'Уведомления: 5 непрочитанных', 'Уведомления: 21 непрочитанное']],
    ['en', [0, 1, 2], ['Notifications', 'Notifications: 1 unread', 'Notifications: 2 unread']],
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
  // Details: our own explanation in the interface language, then the code
  // with only the text the backend carried (never its Russian wording in the
  // English interface); a message of an unknown form stays whole.
  test.each([
    [
      'a known code with a message',
      { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' },
      'ru',
      {
        text: 'Сервер не принял логин, пароль или ключ. Проверьте данные. После нескольких неудачных попыток хостинг может временно заблокировать ваш IP.',
        summary: 'Подробности',
        explanation: 'Сервер отклонил вход с этими данными.',
        details: 'SSH_AUTH_FAILED',
        open: false,
      },
    ],
    [
      'a carried library text in English',
      { code: 'SSH_UNREACHABLE', message: 'сервер недоступен: Connection refused' },
      'en',
      {
        text: "The server isn't responding. Check the IP address and port and that the server is on.",
        summary: 'Details',
        explanation: 'A network connection to the server could not be opened.',
        details: 'SSH_UNREACHABLE: Connection refused',
        open: false,
      },
    ],
    [
      'a name that does not resolve',
      { code: 'SSH_HOST_NOT_FOUND', message: 'имя сервера не найдено: Host not found (authoritative)' },
      'en',
      {
        text: 'The server name could not be found. Check the address for a typo and that this computer is online.',
        summary: 'Details',
        explanation: 'The server name could not be resolved.',
        details: 'SSH_HOST_NOT_FOUND: Host not found (authoritative)',
        open: false,
      },
    ],
    [
      'a failed command, whose text sends the reader to the details',
      { code: 'INSTALL_COMMAND_FAILED', message: 'команда на сервере завершилась с ошибкой: No space left on device' },
      'en',
      {
        text: 'A command on the server failed. The server’s answer is in the details below: it says what was missing.',
        summary: 'Details',
        explanation: 'A command on the server failed.',
        details: 'INSTALL_COMMAND_FAILED: No space left on device',
        open: true,
      },
    ],
    [
      'a message of another form',
      { code: 'SSH_PROTOCOL', message: 'known_hosts: disk full' },
      'en',
      {
        text: 'The server cut the SSH connection. Check that it is running and reachable, then try again.',
        summary: 'Details',
        explanation: null,
        details: 'SSH_PROTOCOL: known_hosts: disk full',
        open: false,
      },
    ],
    [
      'a code without a text',
      { code: 'COMMAND_NOT_FOR_PAGE', message: 'команда не для этого окна' },
      'ru',
      { text: 'Что-то пошло не так. Попробуйте ещё раз.', summary: 'Подробности', explanation: null, details: 'COMMAND_NOT_FOR_PAGE: команда не для этого окна', open: false },
    ],
    [
      'a refused recovery whose agent code has no text',
      { code: 'RECOVERY_FAILED', message: 'пароль сервера не подошёл: AGENT_BUSY' },
      'ru',
      { text: 'Что-то пошло не так. Попробуйте ещё раз.', summary: 'Подробности', explanation: null, details: 'RECOVERY_FAILED: AGENT_BUSY', open: false },
    ],
    [
      'a Russian message of unknown form in the English interface',
      { code: 'COMMAND_NOT_FOR_PAGE', message: 'команда не для этого окна' },
      'en',
      { text: 'Something went wrong. Please try again.', summary: 'Details', explanation: null, details: 'COMMAND_NOT_FOR_PAGE', open: false },
    ],
    [
      'a lost connection: our own Russian words stay out of the English details',
      { code: 'SSH_CONNECTION_LOST', message: 'соединение с сервером потеряно: сервер перестал отвечать' },
      'en',
      {
        text: 'The connection to the server was lost. Sign in again to go on where it stopped.',
        summary: 'Details',
        explanation: 'A connection that had worked ended: the server closed it or stopped answering.',
        details: 'SSH_CONNECTION_LOST',
        open: false,
      },
    ],
    [
      'no shared algorithms: the server’s list in the details',
      { code: 'SSH_NO_SHARED_ALGORITHMS', message: 'нет общих с сервером алгоритмов SSH: encryption client->server: aes128-gcm@openssh.com' },
      'en',
      {
        text: 'The server’s SSH settings share no encryption or key exchange with this app. Allow a current algorithm on the server (for example curve25519-sha256 and chacha20-poly1305 or aes256-gcm); the server’s list is in the details.',
        summary: 'Details',
        explanation: 'The server and this app share no SSH algorithm of one kind; the server’s own list is below.',
        details: 'SSH_NO_SHARED_ALGORITHMS: encryption client->server: aes128-gcm@openssh.com',
        open: false,
      },
    ],
    ['an empty message', { code: 'SSH_TIMEOUT', message: '' }, 'en', { text: "The server didn't respond in time. Check the address and try again.", summary: 'Details', explanation: null, details: null, open: false }],
    ['a plain text rejection', 'Command x not allowed by ACL', 'en', { text: 'Something went wrong. Please try again.', summary: 'Details', explanation: null, details: 'UNKNOWN: Command x not allowed by ACL', open: false }],
    ['an inherited name as code', { code: '__proto__', message: 'm' }, 'en', { text: 'Something went wrong. Please try again.', summary: 'Details', explanation: null, details: '__proto__: m', open: false }],
  ])('%s', (_name, error, language, expected) => {
    expect(errorNoticeContent(error, language)).toEqual(expected);
  });

  test.each([
    ['SERVER_PASSWORD_WRONG', 'ru', 'Пароль сервера не подошёл. Проверьте раскладку клавиатуры и попробуйте ещё раз.'],
    ['SERVER_PASSWORD_ATTEMPTS', 'en', 'Too many wrong attempts. The agent is not accepting the server password for now — wait a few minutes and try again.'],
    ['SERVER_PASSWORD_UNSET', 'ru', 'На этом агенте не задан пароль сервера, поэтому вернуть доступ по паролю нельзя. Установите агента заново.'],
  ])('a refused recovery with the agent code %s shows that code\'s text (%s), the details as sent', (agentCode, language, text) => {
    const message = `пароль сервера не подошёл: ${agentCode}`;
    expect(errorNoticeContent({ code: 'RECOVERY_FAILED', message }, language)).toMatchObject({ text, details: `RECOVERY_FAILED: ${agentCode}` });
    // Only a refused recovery is read this way.
    expect(errorNoticeContent({ code: 'SERVER_UPDATE_FAILED', message }, language).text).not.toBe(text);
  });

  test('no error text points at something collapsed without saying to open it', () => {
    for (const language of ['ru', 'en']) {
      for (const code of ['INSTALL_COMMAND_FAILED', 'INSTALL_HEALTH_CHECK_FAILED']) {
        const { text, open } = errorNoticeContent({ code, message: 'x' }, language);
        const opensItself = /Откройте|Open/.test(text);
        expect(open || opensItself, `${language} ${code}`).toBe(true);
      }
    }
  });

  test('the product site is named in the three site texts', () => {
    for (const code of ['INSTALL_AGENT_DOWNLOAD_FAILED', 'APP_UPDATE_UNTRUSTED', 'APP_UPDATE_FAILED']) {
      for (const language of ['ru', 'en']) expect(errorNoticeContent({ code, message: '' }, language).text).toMatch(/tarnwick\.brellan\.com/);
    }
  });
});
