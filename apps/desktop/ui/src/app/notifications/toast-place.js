// Where the main window's toasts sit. Their place is the bottom end corner;
// but a toast never covers the control that has the focus, nor a primary
// button (the done step's "Open server setup", the update dock's "Update").
// When one of those lies in the toasts' column, the stack moves up into the
// lowest free stretch of the column that holds it whole, or, when none does,
// into the tallest one, where it scrolls.

/** Distance of the stack from the window's edges, as in the style sheet. */
const TOAST_EDGE = 16;
/** Room kept between the stack and a control it stays clear of. */
const TOAST_CLEARANCE = 12;

const PRIMARY = '.wisp-btn--primary, .kvr-button[data-variant="primary"]';

/**
 * The stack's place: {bottom, maxHeight} in pixels, maxHeight null for the
 * style sheet's own limit.
 *  viewport  {width, height} of the window
 *  column    {left, right} the stack's horizontal extent
 *  content   the height of the stack's whole content
 *  avoid     boxes {left, right, top, bottom} to stay clear of
 */
export function toastPlace({ viewport, column, content, avoid }) {
  const top = TOAST_EDGE;
  const bottom = viewport.height - TOAST_EDGE;
  const blocked = avoid
    .filter((box) => box.right > column.left && box.left < column.right && box.bottom > top && box.top < bottom)
    .map((box) => [Math.max(top, box.top - TOAST_CLEARANCE), Math.min(bottom, box.bottom + TOAST_CLEARANCE)])
    .sort((a, b) => a[0] - b[0]);
  const home = { bottom: TOAST_EDGE, maxHeight: null };
  if (blocked.length === 0) return home;

  // The free stretches of the column, top to bottom.
  const free = [];
  let from = top;
  for (const [start, end] of blocked) {
    if (start > from) free.push([from, start]);
    from = Math.max(from, end);
  }
  if (bottom > from) free.push([from, bottom]);
  if (free.length === 0) return home;

  const place = ([start, end]) => ({ bottom: viewport.height - end, maxHeight: end - start });
  for (const stretch of [...free].reverse()) {
    if (stretch[1] - stretch[0] >= content) return stretch[1] === bottom ? home : place(stretch);
  }
  return place(free.reduce((best, stretch) => (stretch[1] - stretch[0] > best[1] - best[0] ? stretch : best)));
}

// Drawn above the stack anyway: open dialogs and pop-overs (the top layer).
const onTop = (element) => Boolean(element.closest('dialog[open], [popover]:popover-open'));

/** The boxes of the controls the stack in `section` must not cover. */
function controlsToAvoid(section) {
  const doc = section.ownerDocument;
  const elements = [...doc.querySelectorAll(PRIMARY)];
  const focused = doc.activeElement;
  if (focused && focused !== doc.body && focused !== doc.documentElement) elements.push(focused);
  const boxes = [];
  for (const element of elements) {
    if (section.contains(element) || onTop(element)) continue;
    const box = element.getBoundingClientRect();
    if (box.width > 0 && box.height > 0) boxes.push(box);
  }
  return boxes;
}

/**
 * Keeps the stack in `section` clear of the focused control and the primary
 * buttons while it shows notices: placed again, at most once a frame, when
 * the focus moves, the window changes size, something scrolls, the page's
 * content changes or the stack does. Answers a function that stops it and
 * gives the stack back its place.
 */
export function keepToastsClear(section) {
  const doc = section.ownerDocument;
  const view = doc.defaultView;
  let frame = 0;
  let applied = '';

  const apply = () => {
    frame = 0;
    if (!section.isConnected) return;
    const box = section.getBoundingClientRect();
    const { bottom, maxHeight } = toastPlace({
      viewport: { width: view.innerWidth, height: view.innerHeight },
      column: { left: box.left, right: box.right },
      content: section.scrollHeight,
      avoid: controlsToAvoid(section),
    });
    const key = `${bottom}/${maxHeight}`;
    if (key === applied) return;
    applied = key;
    section.style.bottom = bottom === TOAST_EDGE ? '' : `${bottom}px`;
    section.style.maxHeight = maxHeight === null ? '' : `${maxHeight}px`;
  };
  const schedule = () => {
    if (!frame) frame = view.requestAnimationFrame(apply);
  };

  const mutations = new view.MutationObserver(schedule);
  mutations.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'hidden', 'disabled', 'open'] });
  const sizes = typeof view.ResizeObserver === 'function' ? new view.ResizeObserver(schedule) : null;
  sizes?.observe(section);
  doc.addEventListener('focusin', schedule, true);
  doc.addEventListener('focusout', schedule, true);
  doc.addEventListener('scroll', schedule, { capture: true, passive: true });
  view.addEventListener('resize', schedule);
  apply();

  return () => {
    if (frame) view.cancelAnimationFrame(frame);
    mutations.disconnect();
    sizes?.disconnect();
    doc.removeEventListener('focusin', schedule, true);
    doc.removeEventListener('focusout', schedule, true);
    doc.removeEventListener('scroll', schedule, { capture: true, passive: true });
    view.removeEventListener('resize', schedule);
    section.style.bottom = '';
    section.style.maxHeight = '';
  };
}
