// The program's windows are created hidden, and a page sees its document
// hidden until its window is shown (WebKitGTK's page visibility). Installed
// before a page loads in chromium (page.addInitScript), it makes the page's
// document say the same: hidden until `showWindow` stands for the show.
// Chromium still draws frames meanwhile (WebKitGTK draws none for a hidden
// window).
export const HIDDEN_UNTIL_SHOWN = () => {
  let shown = false;
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (shown ? 'visible' : 'hidden') });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => !shown });
  window.__twkShowWindow = () => {
    if (shown) return;
    shown = true;
    document.dispatchEvent(new Event('visibilitychange'));
  };
};

/** The window of `page` (opened with HIDDEN_UNTIL_SHOWN) comes on screen. */
export const showWindow = (page) => page.evaluate(() => window.__twkShowWindow());
