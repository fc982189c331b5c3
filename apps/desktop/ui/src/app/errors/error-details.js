// What the details of an error notice show. The backend writes its messages
// in Russian around the text it carries (a library's or a server's own
// words): "сервер недоступен: Connection refused". The notice shows our own
// explanation of the code in the interface language, and as the technical
// line the code with only the carried text, so the English interface shows no
// Russian. A message that matches none of the backend's forms stays whole.

// The backend's message forms by code; "{}" stands for the carried text.
const MESSAGE_FORMS = Object.freeze({
  SSH_INVALID_TARGET: 'неверное поле подключения: {}',
  SSH_UNREACHABLE: 'сервер недоступен: {}',
  SSH_TIMEOUT: 'сервер не ответил вовремя',
  SSH_HOST_NOT_TRUSTED: 'сервер ещё не подтверждён пользователем',
  SSH_HOST_KEY_MISMATCH: 'ключ сервера изменился: {}',
  SSH_AUTH_FAILED: 'неверный логин, пароль или ключ',
  SSH_KEY_FILE: 'не удалось прочитать ключ: {}',
  SSH_SESSION_NOT_FOUND: 'сессия не найдена или закрыта',
  SSH_PROTOCOL: 'ошибка SSH: {}',
  SSH_HOST_NOT_FOUND: 'имя сервера не найдено: {}',
  SSH_NOT_SSH: 'на порту отвечает не SSH: {}',
  SSH_CONNECTION_LOST: 'соединение с сервером потеряно: {}',
  SSH_PASSWORD_NOT_ACCEPTED: 'сервер не принимает вход по паролю: {}',
  SSH_NO_SHARED_ALGORITHMS: 'нет общих с сервером алгоритмов SSH: {}',
  INSTALL_UNSUPPORTED_ARCH: 'архитектура сервера не поддерживается: {}',
  INSTALL_AGENT_DOWNLOAD_FAILED: 'не удалось получить агента с сайта: {}',
  INSTALL_AGENT_SITE_FAILED: 'сайт с агентом ответил ошибкой: {}',
  INSTALL_CHECKSUM_MISMATCH: 'файл агента повреждён при передаче',
  INSTALL_SUDO_PASSWORD_REQUIRED: 'для sudo нужен пароль, а вход выполнен по ключу',
  INSTALL_SUDO_REFUSED: 'у пользователя нет прав sudo: {}',
  INSTALL_COMMAND_FAILED: 'команда на сервере завершилась с ошибкой: {}',
  INSTALL_DISK_FULL: 'на диске сервера не осталось места: {}',
  INSTALL_ACCOUNT_TAKEN: 'на сервере уже есть учётная запись tarnwick, и она не принадлежит агенту',
  INSTALL_HEALTH_CHECK_FAILED: 'агент не ответил после запуска',
  INSTALL_UPLOAD_FAILED: 'ошибка передачи файла: {}',
  INSTALL_DEVICE_KEY_FAILED: 'не удалось подготовить ключ этого компьютера: {}',
  INSTALL_DEVICE_KEY_REJECTED: 'сервер не принял ключ этого компьютера',
  INSTALL_FORWARDING_BLOCKED: 'сервер запрещает проброс портов, туннель к агенту не открылся',
  RECOVERY_FAILED: 'пароль сервера не подошёл: {}',
  SERVER_NOT_FOUND: 'сервер не найден в списке',
  SERVER_WINDOW_FAILED: 'не удалось открыть окно сервера: {}',
  SERVER_UPDATE_FAILED: 'не удалось обновить агента: {}',
  SERVER_AGENT_SILENT: 'агент на сервере не отвечает',
  SERVER_TOKEN_REJECTED: 'агент не принял ключ этого устройства',
  SERVER_FORGET_FAILED: 'не удалось забыть открытый сервер: {}',
});

/**
 * True when `text` is written in Russian while the interface speaks another
 * language: such a backend message is not shown there, only its code.
 */
export function foreignToInterface(text, language) {
  return language !== 'ru' && /[\u0400-\u04FF]/u.test(text);
}

/**
 * Splits a backend message: {explained, carried}. `explained` is true when
 * the message has the code's known form (then the notice shows the code's
 * own explanation), `carried` the text the form carries ('' for a form
 * without one); for an unknown form `carried` is the whole message.
 */
export function splitErrorMessage(code, message) {
  const form = Object.prototype.hasOwnProperty.call(MESSAGE_FORMS, code) ? MESSAGE_FORMS[code] : null;
  if (form === null) return { explained: false, carried: message };
  const at = form.indexOf('{}');
  if (at < 0) return message === form ? { explained: true, carried: '' } : { explained: false, carried: message };
  const head = form.slice(0, at);
  const tail = form.slice(at + 2);
  if (message.length >= head.length + tail.length && message.startsWith(head) && message.endsWith(tail)) {
    return { explained: true, carried: message.slice(head.length, message.length - tail.length) };
  }
  return { explained: false, carried: message };
}

/** The codes whose notice sends the reader to its details: shown open. */
export const OPEN_DETAILS = Object.freeze(['INSTALL_COMMAND_FAILED']);
