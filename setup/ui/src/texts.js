// The setup page's texts: one table per language, the same keys in the same
// order. `{{name}}` and `{{version}}` are filled in as text (never HTML); a
// placeholder without a value stays as written; a key missing in Russian
// falls back to English.

export const en = {
  setup: 'Setup',
  remove: 'Uninstall',
  minimize: 'Minimize',
  maximize: 'Maximize',
  restore: 'Restore',
  close: 'Close',
  version: 'Version {{version}}',
  safe: 'Your data stays with you',
  safeHint: 'Only application files are updated. Personal data, projects and settings are kept.',
  dataDecision: 'You choose what to keep',
  dataDecisionHint: 'Data is kept by default. Removing it requires a separate confirmation.',
  loading: 'Preparing setup…',
  welcome: 'Ready to make yourself at home',
  update: 'A smooth update',
  removeTitle: 'Uninstall this app?',
  busy: 'Installing {{name}}',
  busyRemove: 'Uninstalling {{name}}',
  done: 'You’re all set',
  doneRemove: 'App uninstalled',
  errorTitle: 'Couldn’t finish',
  intro: 'Choose what works for you. Your settings and data stay in place.',
  recovery: 'An unfinished installation was found. We’ll restore the previous files first.',
  location: 'Application folder',
  scope: 'For your user account only',
  desktop: 'Desktop shortcut',
  startMenu: 'Applications menu shortcut',
  noAutostart: 'Startup settings stay unchanged',
  removeIntro: 'Application files and shortcuts will be removed. Choose what to do with your local user data.',
  dataChoice: 'User data',
  keepData: 'Keep',
  deleteData: 'Remove',
  keepDataHint: 'Settings, profiles and history will be kept for a future installation.',
  deleteDataHint:
    'The listed local folders will be sent to the Trash. Exported files, backups, accounts and server data are not affected.',
  dataFolders: 'Data folders',
  noDataFolders: 'No local data folders were found.',
  busyHint: 'Preparing files and keeping a recovery copy. Please keep your computer on.',
  doneHint: '{{name}} is installed. Open it whenever you’re ready.',
  removedHint: 'Your data and settings have been kept for a future installation.',
  dataRemovedHint: 'The app has been uninstalled. The selected local data was sent to the Trash.',
  language: 'Language',
  cancel: 'Cancel',
  install: 'Install',
  updateAction: 'Update',
  removeAction: 'Uninstall app',
  retry: 'Try again',
  open: 'Open {{name}}',
  confirmDataTitle: 'Remove the app and its local data?',
  confirmDataText:
    'Settings, profiles and history in the listed folders will be sent to the Trash. A future installation will start without this data.',
  confirmDataAction: 'Remove app and data',
  filesUnavailable: 'Couldn’t read or write files. Check free space and folder access, then try again.',
  closeApplication:
    'Close the app before continuing. If it is in the notification area, quit it using its tray menu.',
  payloadInvalid: 'The installer files are damaged. Download the installer again from the official channel.',
  unsafePath: 'The installation folder failed a safety check. Existing files have not been changed.',
  customLocation:
    'The app is installed in a different folder. This installer does not yet support updating that location.',
  shortcutConflict: 'A shortcut with this name belongs to another app. Rename it and try again.',
  anotherInstaller: 'Another installation is running for this app. Wait for it to finish.',
  recoveryRequired:
    'Some files could not be restored. The recovery copy is kept in the application folder. Keep it and contact support.',
  systemUnavailable: 'The system could not complete a required operation. Try again; if it persists, contact support.',
  notInstalled: 'No installation was found that can be safely removed.',
  dataRemovalUnavailable:
    'Data cleanup could not be prepared safely. The app and data have not been changed. You can keep the data and try uninstalling again.',
  dataRemovalFailed:
    'The app was uninstalled, but data cleanup did not finish. Processed folders are in the Trash; the rest remain in place. Retry cleanup or keep the remaining data.',
  busyError: 'Wait for the current operation to finish.',
};

export const ru = {
  setup: 'Установка',
  remove: 'Удаление',
  minimize: 'Свернуть',
  maximize: 'Развернуть',
  restore: 'Восстановить',
  close: 'Закрыть',
  version: 'Версия {{version}}',
  safe: 'Данные остаются с вами',
  safeHint: 'Обновляются только файлы приложения. Личные данные, проекты и настройки сохраняются.',
  dataDecision: 'Вы решаете, что сохранить',
  dataDecisionHint: 'По умолчанию данные остаются. Их очистка требует отдельного подтверждения.',
  loading: 'Подготавливаем установщик…',
  welcome: 'Всё готово к установке',
  update: 'Обновление без лишних хлопот',
  removeTitle: 'Удалить приложение?',
  busy: 'Устанавливаем {{name}}',
  busyRemove: 'Удаляем {{name}}',
  done: 'Можно начинать',
  doneRemove: 'Приложение удалено',
  errorTitle: 'Не удалось завершить',
  intro: 'Выберите удобные параметры. Настройки и ваши данные останутся на месте.',
  recovery: 'Обнаружена незавершённая установка. Сначала восстановим предыдущие файлы.',
  location: 'Папка приложения',
  scope: 'Только для вашей учётной записи',
  desktop: 'Ярлык на рабочем столе',
  startMenu: 'Ярлык в меню приложений',
  noAutostart: 'Автозапуск не изменится',
  removeIntro: 'Удалим файлы приложения и ярлыки. Выберите, что сделать с локальными пользовательскими данными.',
  dataChoice: 'Пользовательские данные',
  keepData: 'Сохранить',
  deleteData: 'Удалить',
  keepDataHint: 'Настройки, профили и история останутся для повторной установки.',
  deleteDataHint:
    'Выбранные локальные папки будут отправлены в корзину. Экспортированные файлы, резервные копии, аккаунты и данные на серверах не затрагиваются.',
  dataFolders: 'Папки данных',
  noDataFolders: 'Локальные папки данных не найдены.',
  busyHint: 'Подготавливаем файлы и сохраняем возможность восстановления. Пожалуйста, не выключайте компьютер.',
  doneHint: '{{name}} установлен. Откройте приложение, когда вам удобно.',
  removedHint: 'Данные и настройки сохранены. Они будут доступны после повторной установки.',
  dataRemovedHint: 'Приложение удалено. Выбранные локальные данные отправлены в корзину.',
  language: 'Язык',
  cancel: 'Отмена',
  install: 'Установить',
  updateAction: 'Обновить',
  removeAction: 'Удалить приложение',
  retry: 'Повторить',
  open: 'Открыть {{name}}',
  confirmDataTitle: 'Удалить приложение и его локальные данные?',
  confirmDataText:
    'Настройки, профили и история из перечисленных папок будут перемещены в корзину. После повторной установки приложение начнёт работу без этих данных.',
  confirmDataAction: 'Удалить приложение и данные',
  filesUnavailable:
    'Не удалось прочитать или записать файлы. Проверьте свободное место и доступ к папке, затем повторите.',
  closeApplication:
    'Закройте приложение перед продолжением. Если оно свёрнуто в область уведомлений, завершите его через меню значка.',
  payloadInvalid: 'Файлы установщика повреждены. Скачайте установщик заново из официального канала.',
  unsafePath: 'Папка установки не прошла проверку безопасности. Существующие файлы не изменены.',
  customLocation:
    'Приложение установлено в другой папке. Этот установщик пока не поддерживает обновление такого расположения.',
  shortcutConflict: 'Ярлык с таким именем принадлежит другому приложению. Переименуйте его и повторите.',
  anotherInstaller: 'Для этого приложения уже выполняется установка. Дождитесь её завершения.',
  recoveryRequired:
    'Не удалось восстановить все файлы. Резервная копия сохранена в папке приложения. Не удаляйте её; обратитесь в поддержку.',
  systemUnavailable:
    'Система не выполнила необходимую операцию. Повторите попытку. Если ошибка повторится, обратитесь в поддержку.',
  notInstalled: 'Не найдена установка, которую можно безопасно удалить.',
  dataRemovalUnavailable:
    'Не удалось безопасно подготовить очистку данных. Приложение и данные не изменены. Можно выбрать сохранение данных и повторить удаление.',
  dataRemovalFailed:
    'Приложение удалено, но очистка данных завершилась не полностью. Уже обработанные папки отправлены в корзину; остальные остались на месте. Повторите очистку или сохраните оставшиеся данные.',
  busyError: 'Дождитесь завершения текущей операции.',
};

export const TEXTS = { en, ru };

/** The page's language, from the web view's: Russian for "ru…", else English. */
export function pageLanguage(navigatorLanguage) {
  return typeof navigatorLanguage === 'string' && navigatorLanguage.toLowerCase().startsWith('ru') ? 'ru' : 'en';
}

/** The text of `key` in `language`, with the placeholders that have values filled in. */
export function text(language, key, values = {}) {
  const table = TEXTS[language] ?? en;
  const template = table[key] ?? en[key] ?? key;
  return template.replace(/\{\{(\w+)\}\}/g, (whole, name) =>
    Object.hasOwn(values, name) && values[name] !== undefined ? String(values[name]) : whole,
  );
}

// The codes whose own text the error phase shows.
const ERROR_KEYS = new Set([
  'filesUnavailable',
  'closeApplication',
  'payloadInvalid',
  'unsafePath',
  'customLocation',
  'shortcutConflict',
  'anotherInstaller',
  'recoveryRequired',
  'systemUnavailable',
  'notInstalled',
  'dataRemovalUnavailable',
  'dataRemovalFailed',
]);

/**
 * The text key the error phase shows for a rejection: the error code's own
 * text, the busy text for `busy`, and the general one for anything else
 * (another code, a shell error text, a value that is not a text).
 */
export function failureKey(reason) {
  if (reason === 'busy') return 'busyError';
  return typeof reason === 'string' && ERROR_KEYS.has(reason) ? reason : 'systemUnavailable';
}
