// Tray panel fixtures for the browser tests: snapshots as the main page
// builds them, and the panel page opened as its window with the tray
// commands answered.

export const WINDOW = { width: 368, height: 480 };

export const item = (id, label, extra = {}) => ({ id, kind: 'action', label, enabled: true, closesPanel: false, ...extra });
export const SEP = { kind: 'separator' };

/** A snapshot the way the main page builds it, with every kind of item. */
export function snapshot(overrides = {}) {
  return {
    version: 1,
    language: 'en',
    product: 'Tarnwick',
    status: { text: 'connected to 2 servers', tone: 'success' },
    statusLine: 'Tarnwick — connected to 2 servers',
    tooltip: 'Tarnwick — connected to 2 servers',
    items: [
      item('open', 'Open Tarnwick', { icon: 'app-window', closesPanel: true }),
      SEP,
      item('pause', 'Pause notifications', { kind: 'check', checked: false }),
      item('more', 'Servers', { kind: 'submenu', items: [item('one', 'alpha.example'), item('two', 'beta.example…')] }),
      item('off', 'Nothing to sync', { enabled: false }),
      SEP,
      item('settings', 'Settings…', { icon: 'settings', closesPanel: true }),
      item('check-updates', 'Check for updates…', { icon: 'refresh-cw', closesPanel: true }),
      SEP,
      item('quit', 'Quit Tarnwick', { kind: 'danger', icon: 'power', closesPanel: true }),
    ],
    confirmQuit: true,
    quitConfirm: {
      title: 'Quit Tarnwick?',
      text: 'Tarnwick will stop working in the background until you start it again.',
      confirm: 'Quit',
      cancel: 'Cancel',
    },
    closeToTray: true,
    notice: { text: 'Tarnwick is running in the tray', hint: 'Can’t see the icon?' },
    backLabel: 'Back',
    ...overrides,
  };
}

/** The desktop's own snapshot in Russian (no status, no confirmation). */
export function desktopSnapshot() {
  return {
    version: 1,
    language: 'ru',
    product: 'Tarnwick',
    tooltip: 'Tarnwick',
    items: [
      item('open', 'Открыть Tarnwick', { icon: 'app-window', closesPanel: true }),
      SEP,
      item('settings', 'Настройки…', { icon: 'settings', closesPanel: true }),
      item('check-updates', 'Проверить обновления…', { icon: 'refresh-cw', closesPanel: true }),
      SEP,
      item('quit', 'Выйти из Tarnwick', { kind: 'danger', icon: 'power', closesPanel: true }),
    ],
    confirmQuit: false,
    closeToTray: true,
    notice: { text: 'Tarnwick работает в трее', hint: '…' },
    backLabel: 'Назад',
  };
}

// The markup of an extra region with a link, put in the panel's root before
// the page makes its panel: the region the panel keeps in its card.
const EXTRA_REGION = '<div class="wisp-tray-panel__extra"><a href="#help">Help</a></div>';

/**
 * The panel page as its window, the tray commands answered. With `extra`
 * the root holds an extra region with a link when the page makes its
 * panel (the page itself has none).
 */
export async function openPanel(harness, { menu = snapshot(), storage = {}, colorScheme, extra = false } = {}) {
  const view = await harness.open('/tray-panel.html', {
    label: 'tray-panel',
    storage,
    colorScheme,
    script: (backend) => {
      backend.answer('tray_menu', menu);
      for (const command of ['tray_select', 'tray_panel_hide', 'tray_panel_resize']) backend.answer(command, null);
    },
    // The document is parsed, its module not yet run.
    beforeLoad: extra
      ? (page) =>
          page.addInitScript((markup) => {
            document.addEventListener(
              'readystatechange',
              () => document.getElementById('tray-panel')?.insertAdjacentHTML('afterbegin', markup),
              { once: true },
            );
          }, EXTRA_REGION)
      : undefined,
  });
  await view.page.setViewportSize(WINDOW);
  if (menu) await view.backend.call('tray_panel_resize');
  return view;
}

/** Shows the panel the way a right click does, and waits until it is open. */
export async function show(view, payload = { keyboard: false, edge: 'bottom' }) {
  await view.backend.listening('wisp-tray-panel-show');
  await view.backend.emit('wisp-tray-panel-show', payload);
  await view.page.locator('#tray-panel[data-open]').waitFor();
}

