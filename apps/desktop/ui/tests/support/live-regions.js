// A recorder of what the page's live regions say, in order, as a screen
// reader hears it in the program's engine (WebKitGTK, measured on its
// accessibility bus by the real window's live-region test) and in chromium:
// an element put into a status or alert region that is already there is
// read out ("status: …", "alert: …"; elements put in together are read
// together). Text that changes inside an element already there, or that
// stops being hidden, is not read in WebKitGTK (`inPlace()` lists it); a
// status region inserted with its text already in it is not read either
// (`silent()` lists those), an alert region is. Regions that are there when
// the recorder starts count as already read. A part marked
// aria-live="off" inside a region is not read out, nor a part hidden from
// assistive technology (aria-hidden="true"); separate blocks are read as
// separate phrases. Nothing put in outside an open modal dialog is read in
// WebKitGTK, then or after the dialog closes (a dialog is modal until its
// exit has played): such phrases are not heard (`underModal()` lists them).
// Nor is anything put in while the window is not on screen (the document
// hidden): what a region holds when its window appears is not read out
// (`unseen()` lists it).
export async function recordLiveRegions(page) {
  await page.evaluate(() => {
    const heard = [];
    const changed = [];
    const lost = [];
    const unseen = [];
    window.__twkHeard = heard;
    window.__twkInPlace = changed;
    window.__twkUnderModal = lost;
    window.__twkUnseen = unseen;
    // Whether an open modal dialog leaves `region` outside it.
    const outsideModal = (region) => [...document.querySelectorAll('dialog')].some((dialog) => dialog.matches(':modal') && !dialog.contains(region));
    const hear = (region, line) => (document.visibilityState === 'hidden' ? unseen : outsideModal(region) ? lost : heard).push(line);
    const known = new WeakSet();
    const SELECTOR = '[role="status"], [role="alert"], [aria-live="polite"], [aria-live="assertive"]';
    const kind = (region) => region.getAttribute('role') ?? (region.getAttribute('aria-live') === 'assertive' ? 'alert' : 'status');
    const quiet = (node) => node.nodeType === Node.ELEMENT_NODE && (node.getAttribute('aria-live') === 'off' || node.getAttribute('aria-hidden') === 'true');
    // What an element says: its text, without the parts inside it marked
    // aria-live="off" (a control's changing name, which is not news) or
    // hidden from assistive technology; a block is a phrase of its own.
    const text = (element) => {
      let said = '';
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
        acceptNode: (node) => (quiet(node) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
      });
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.nodeType === Node.TEXT_NODE) said += node.data;
        else if (getComputedStyle(node).display !== 'inline') said += ' ';
      }
      return said.replace(/\s+/g, ' ').trim();
    };
    // The region a node speaks through: the outermost one around it (a
    // region inside another is read out as part of it).
    const regionOf = (node) => {
      let region = null;
      for (let at = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement; at; at = at.parentElement) {
        if (at.matches(SELECTOR)) region = at;
      }
      return region;
    };
    // Whether a node inside `region` is hidden or muted by itself or by an
    // element between it and the region.
    const muted = (node, region) => {
      for (let at = node; at && at !== region; at = at.parentNode) if (quiet(at)) return true;
      return quiet(region);
    };
    const scan = () => {
      for (const region of document.querySelectorAll(SELECTOR)) {
        if (known.has(region)) continue;
        known.add(region);
        if (region.parentElement?.closest(SELECTOR)) continue;
        const now = text(region);
        // An alert is read out when it is inserted filled; a status is not.
        if (now) hear(region, kind(region) === 'alert' ? `alert: ${now}` : `status inserted filled: ${now}`);
      }
    };
    for (const region of document.querySelectorAll(SELECTOR)) known.add(region);
    new MutationObserver((records) => {
      const phrases = new Map();
      const inPlace = new Set();
      for (const record of records) {
        const region = regionOf(record.target);
        // Changes inside a region that came in this same turn are part of
        // its arrival.
        if (!region || !known.has(region) || !region.isConnected) continue;
        if (record.type === 'childList') {
          for (const node of record.addedNodes) {
            if (!node.isConnected || muted(node, region)) continue;
            if (node.nodeType === Node.ELEMENT_NODE) {
              const said = text(node);
              if (said) phrases.set(region, [...(phrases.get(region) ?? []), said]);
            } else if (node.nodeType === Node.TEXT_NODE && node.data.trim()) inPlace.add(region);
          }
        } else if (record.type === 'characterData' || record.attributeName === 'aria-hidden') {
          if (!muted(record.target, region)) inPlace.add(region);
        }
      }
      for (const [region, said] of phrases) hear(region, `${kind(region)}: ${said.join(' ')}`);
      for (const region of inPlace) {
        if (phrases.has(region)) continue;
        const now = text(region);
        if (now) changed.push(now);
      }
      scan();
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['role', 'aria-live', 'aria-hidden'] });
  });
  const lines = () => page.evaluate(() => [...window.__twkHeard]);
  return {
    /** What was read out so far, in order. */
    heard: async () => (await lines()).filter((line) => !line.startsWith('status inserted filled: ')),
    /** Status regions that arrived with their text, which nobody hears. */
    silent: async () => (await lines()).filter((line) => line.startsWith('status inserted filled: ')).map((line) => line.slice(24)),
    /** Regions whose text changed in place or stopped being hidden, which WebKitGTK does not read. */
    inPlace: () => page.evaluate(() => [...window.__twkInPlace]),
    /** What was put in outside an open modal dialog, which WebKitGTK never reads. */
    underModal: () => page.evaluate(() => [...window.__twkUnderModal]),
    /** What was put in while the window was not on screen, which nobody hears. */
    unseen: () => page.evaluate(() => [...window.__twkUnseen]),
  };
}
