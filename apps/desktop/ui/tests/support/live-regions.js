// A recorder of what the page's live regions say, in order, as a screen
// reader hears it: a status or alert region whose text changes is read out
// ("status: …", "alert: …"); a status region inserted with its text already
// in it is not (`silent()` lists those). Regions that are there when the
// recorder starts count as already read. A part marked aria-live="off"
// inside a region is not read out when it changes, nor a part hidden from
// assistive technology (aria-hidden="true"); separate blocks are read as
// separate phrases.
export async function recordLiveRegions(page) {
  await page.evaluate(() => {
    const heard = [];
    window.__twkHeard = heard;
    const said = new WeakMap();
    const SELECTOR = '[role="status"], [role="alert"], [aria-live="polite"], [aria-live="assertive"]';
    const kind = (region) => region.getAttribute('role') ?? (region.getAttribute('aria-live') === 'assertive' ? 'alert' : 'status');
    // What a region says: its text, without the parts inside it marked
    // aria-live="off" (a control's changing name, which is not news) or
    // hidden from assistive technology; a block is a phrase of its own.
    const text = (region) => {
      let said = '';
      const walker = document.createTreeWalker(region, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
        acceptNode: (node) =>
          node.nodeType === Node.ELEMENT_NODE && (node.getAttribute('aria-live') === 'off' || node.getAttribute('aria-hidden') === 'true')
            ? NodeFilter.FILTER_REJECT
            : NodeFilter.FILTER_ACCEPT,
      });
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.nodeType === Node.TEXT_NODE) said += node.data;
        else if (getComputedStyle(node).display !== 'inline') said += ' ';
      }
      return said.replace(/\s+/g, ' ').trim();
    };
    for (const region of document.querySelectorAll(SELECTOR)) said.set(region, text(region));
    const listen = () => {
      for (const region of document.querySelectorAll(SELECTOR)) {
        // A region inside another is read out as part of it.
        if (region.parentElement?.closest(SELECTOR)) continue;
        const now = text(region);
        if (!said.has(region)) {
          said.set(region, now);
          // An alert is read out when it is inserted filled; a status is not.
          if (now) heard.push(kind(region) === 'alert' ? `alert: ${now}` : `status inserted filled: ${now}`);
        } else if (now !== said.get(region)) {
          said.set(region, now);
          if (now) heard.push(`${kind(region)}: ${now}`);
        }
      }
    };
    new MutationObserver(listen).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['role', 'aria-live', 'aria-hidden'] });
  });
  const lines = () => page.evaluate(() => [...window.__twkHeard]);
  return {
    /** What was read out so far, in order. */
    heard: async () => (await lines()).filter((line) => !line.startsWith('status inserted filled: ')),
    /** Status regions that arrived with their text, which nobody hears. */
    silent: async () => (await lines()).filter((line) => line.startsWith('status inserted filled: ')).map((line) => line.slice(24)),
  };
}
