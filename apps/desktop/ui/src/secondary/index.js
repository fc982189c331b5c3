// Appearance of the tray panel and the notification-card pages: they follow
// the choice made in the main window through the shared local storage. They
// do not compute the resolved theme: without data-theme the style sheets
// follow the system theme.
import '../appearance/styles.js';
import { applyAppearance, pageStorage, readAppearance } from '../appearance/values.js';
import { createAppearanceChannel } from '../appearance/channel.js';
import { insideShell, invoke } from '../bridge/index.js';

const PREFIX = 'twk';

/**
 * The colour the page's cards are drawn on in the current theme, as
 * [r, g, b]; null when the style sheets do not resolve it.
 */
function surfaceColor(doc = document) {
  const probe = doc.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;background:var(--color-surface-overlay)';
  doc.documentElement.append(probe);
  const value = getComputedStyle(probe).backgroundColor;
  probe.remove();
  const parts = /^rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)$/.exec(value);
  if (!parts || (parts[4] !== undefined && Number(parts[4]) !== 1)) return null;
  return parts.slice(1, 4).map(Number);
}

// The window is transparent around the cards; where the screen cannot blend
// it (X11 without a compositing manager) the shell paints it in this colour.
function tellSurfaceColor() {
  const color = surfaceColor();
  if (!color || !insideShell()) return;
  invoke('plugin:window|set_background_color', { color }).catch(() => {});
}

/** Re-applies the stored appearance to the page's root element. */
export function secondaryWindowAppearance() {
  applyAppearance(document.documentElement, readAppearance(pageStorage(), PREFIX));
  tellSurfaceColor();
}

secondaryWindowAppearance();
createAppearanceChannel(window).subscribe(PREFIX, secondaryWindowAppearance);
// Following the system theme, the colours change without a stored change.
globalThis.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', tellSurfaceColor);
