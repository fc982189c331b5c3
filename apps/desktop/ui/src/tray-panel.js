// The tray panel page: the tray menu beside the tray icon. The window stays
// hidden until a right click on the icon; the page reports its size as soon
// as it has drawn the first snapshot, so the native side can place it.
import './kit/index.js';
import './tray/tray-panel.css';
import { invoke, listen } from './bridge/index.js';
import { TooltipController } from './kit/tooltip.js';
import { secondaryWindowAppearance } from './secondary/index.js';
import { TRAY_ICONS } from './tray/icons.js';
import { TrayPanel } from './tray/panel.js';
import { installContextMenuGuard } from './tray/snapshot.js';

export const MISSING_PANEL_ROOT = 'tray-panel.html: нет корня панели #tray-panel';

installContextMenuGuard({ document, dev: false });

const root = document.getElementById('tray-panel');
if (!root) throw new Error(MISSING_PANEL_ROOT);

const panel = new TrayPanel(root, { icons: TRAY_ICONS, product: 'tarnwick' });
new TooltipController(document);

const ignore = () => {};
root.addEventListener('wisp-tray-select', (event) => {
  invoke('tray_select', { id: event.detail.id, checked: event.detail.checked ?? null }).catch(ignore);
});
root.addEventListener('wisp-tray-close', () => {
  invoke('tray_panel_hide', {}).catch(ignore);
});
root.addEventListener('wisp-tray-resize', (event) => {
  invoke('tray_panel_resize', { layout: event.detail }).catch(ignore);
});

// The two listeners and the stored menu are asked for at once, not one
// round trip after the other: the backend takes the calls in the order they
// were sent, so both listeners are in place before the menu's answer can
// lead to a measure and the panel's show.
const listening = Promise.all([
  listen('wisp-tray-menu', (snapshot) => panel.render(snapshot)),
  listen('wisp-tray-panel-show', (payload) => {
    secondaryWindowAppearance();
    panel.show(payload ?? {});
  }),
]);
// The menu the backend already holds; without one the panel waits for the
// main page's first snapshot.
invoke('tray_menu', {}).then((stored) => stored && panel.render(stored), ignore);
await listening;
