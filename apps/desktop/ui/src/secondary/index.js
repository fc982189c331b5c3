// Appearance of the tray panel and the notification-card pages: they follow
// the choice made in the main window through the shared local storage. They
// do not compute the resolved theme: without data-theme the style sheets
// follow the system theme.
import '../appearance/styles.js';
import { applyAppearance, pageStorage, readAppearance } from '../appearance/values.js';
import { createAppearanceChannel } from '../appearance/channel.js';

const PREFIX = 'twk';

/** Re-applies the stored appearance to the page's root element. */
export function secondaryWindowAppearance() {
  applyAppearance(document.documentElement, readAppearance(pageStorage(), PREFIX));
}

secondaryWindowAppearance();
createAppearanceChannel(window).subscribe(PREFIX, secondaryWindowAppearance);
