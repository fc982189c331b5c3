// The product marks' drawings (the maker's fox head, its small form and the
// other products' badges), which `WispMark` renders as a component, and the
// same marks as plain SVG elements for pages kept free of components (the
// tray panel). Plain marks get mask ids of their own per mark
// ("wisp-mark-N"), so several marks in one document never share an id.
import { SVG_NS } from './icon-paths.js';

export const KIT_PRODUCTS = Object.freeze(['orrinel', 'vendrel', 'quellan', 'tarnwick']);
export const PRODUCT_NAMES = Object.freeze({ orrinel: 'Orrinel', vendrel: 'Vendrel', quellan: 'Quellan', tarnwick: 'Tarnwick' });

export const VIEW_BOXES = { color: '0 0 96 96', mono: '0 0 96 96', small: '0 0 16 16' };

export const ORANGE = '#E8672E';
export const INK = '#33211A';
export const EAR = '#F19A7A';
export const BLUSH = '#F6B79E';
export const CREAM = '#FBE9D6';
export const LIGHT = '#FFF4E9';

// The head in the 96 box: ears, a soft jaw, the cream muzzle.
export const HEAD =
  'M48 86C29.5 86 14.5 72.6 13 54.5L10.4 17.6c-.2-2.6 2.6-4.3 4.8-2.9L35 27.4c4-1.6 8.4-2.4 13-2.4s9 .8 13 2.4l19.8-12.7c2.2-1.4 5 .3 4.8 2.9L83 54.5C81.5 72.6 66.5 86 48 86Z';
export const EAR_LEFT = 'M17.4 23.4 29.6 31c-4.4 3-8 7-10.6 11.6l-1.6-19.2Z';
export const EAR_RIGHT = 'M78.6 23.4 66.4 31c4.4 3 8 7 10.6 11.6l1.6-19.2Z';
export const MUZZLE =
  'M48 86c-13.6 0-25.3-7.3-31.2-18.4 8.6-2.6 18.8-.6 26 5.6 1.6 1.4 3.4 2.2 5.2 2.2s3.6-.8 5.2-2.2c7.2-6.2 17.4-8.2 26-5.6C73.3 78.7 61.6 86 48 86Z';
export const BLAZE = 'M48 32c-3.4 0-6 5.6-6 12 0 3.2 2.6 5.4 6 5.4s6-2.2 6-5.4c0-6.4-2.6-12-6-12Z';
export const NOSE = 'M43.6 70.2c0-1.6 2-2.6 4.4-2.6s4.4 1 4.4 2.6c0 1.6-2.4 3.6-4.4 3.6s-4.4-2-4.4-3.6Z';
export const CHEEK_LEFT = 'M24 64.5a4.5 3 0 1 0 9 0a4.5 3 0 1 0-9 0Z';
export const CHEEK_RIGHT = 'M63 64.5a4.5 3 0 1 0 9 0a4.5 3 0 1 0-9 0Z';
// The eyes of the one-colour head, cut out of it.
export const EYES_MONO = 'M33.5 48.5a4.5 5.5 0 1 0 9 0a4.5 5.5 0 1 0-9 0Zm20 0a4.5 5.5 0 1 0 9 0a4.5 5.5 0 1 0-9 0Z';

// The head in the 16 box.
export const HEAD_SMALL =
  'M8 14.6c-3.2 0-5.7-2.3-5.9-5.4L1.7 2.3c0-.5.5-.8.9-.5l3.3 2.1c.7-.3 1.4-.4 2.1-.4s1.4.1 2.1.4l3.3-2.1c.4-.3.9 0 .9.5l-.4 6.9c-.2 3.1-2.7 5.4-5.9 5.4Z';
export const EARS_SMALL = 'M3 3.6 5 4.9c-.7.5-1.3 1.2-1.7 1.9L3 3.6Zm10 0L11 4.9c.7.5 1.3 1.2 1.7 1.9l.3-3.2Z';
export const MUZZLE_SMALL = 'M8 14.6c-2.2 0-4.2-1.2-5.2-3 1.5-.4 3.1-.1 4.3 1 .3.2.6.4.9.4s.6-.2.9-.4c1.2-1.1 2.8-1.4 4.3-1-1 1.8-3 3-5.2 3Z';
export const EYES_SMALL = 'M5.2 9a.9 1 0 1 0 1.8 0a.9 1 0 1 0-1.8 0Zm3.8 0a.9 1 0 1 0 1.8 0a.9 1 0 1 0-1.8 0Z';
export const NOSE_SMALL = 'M7.2 11.7c0-.3.4-.4.8-.4s.8.1.8.4-.4.6-.8.6-.8-.3-.8-.6Z';

// Badges of the other products: a disc in the lower right corner, cut out of
// the head with a gap, with the product's own figure on it.
export const BADGE = { color: { x: 75, y: 75, r: 17, gap: 22 }, mono: { x: 75, y: 75, r: 17, gap: 22 }, small: { x: 12.4, y: 12.4, r: 3.4, gap: 4.6 } };

function el(doc, name, attributes = {}, children = []) {
  const node = doc.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) if (value !== undefined) node.setAttribute(key, String(value));
  for (const child of children) node.appendChild(child);
  return node;
}

/** The figure on `product`'s badge of geometry `b`: a ring or a path. */
export function badgeDetail(product, { x, y, r }) {
  const k = r / 17;
  switch (product) {
    case 'orrinel': // a ring
      return { ring: { cx: x, cy: y, r: 8 * k, w: 4 * k } };
    case 'vendrel': // a diamond
      return { path: `M${x} ${y - 9 * k}L${x + 9 * k} ${y}L${x} ${y + 9 * k}L${x - 9 * k} ${y}Z` };
    case 'quellan': // two bars
      return { path: `M${x - 8 * k} ${y - 5.5 * k}h${16 * k}v${4 * k}h${-16 * k}ZM${x - 8 * k} ${y + 1.5 * k}h${11 * k}v${4 * k}h${-11 * k}Z` };
    default:
      return null;
  }
}

function head(doc, kind) {
  const path = (d, fill, extra = {}) => el(doc, 'path', { d, fill, ...extra });
  if (kind === 'small') {
    return [path(HEAD_SMALL, ORANGE), path(EARS_SMALL, BLUSH), path(MUZZLE_SMALL, CREAM), path(EYES_SMALL, INK), path(NOSE_SMALL, INK)];
  }
  if (kind === 'mono') return [path(`${HEAD}${EAR_LEFT}${EAR_RIGHT}${EYES_MONO}${NOSE}`, 'currentColor', { 'fill-rule': 'evenodd' })];
  const eyes = el(doc, 'g', { class: 'wisp-mark-eyes', fill: INK }, [
    el(doc, 'ellipse', { cx: 38, cy: 48.5, rx: 4.2, ry: 5.2 }),
    el(doc, 'ellipse', { cx: 58, cy: 48.5, rx: 4.2, ry: 5.2 }),
    el(doc, 'circle', { cx: 39.4, cy: 46.6, r: 1.4, fill: LIGHT }),
    el(doc, 'circle', { cx: 59.4, cy: 46.6, r: 1.4, fill: LIGHT }),
  ]);
  return [
    path(HEAD, ORANGE), path(EAR_LEFT, EAR), path(EAR_RIGHT, EAR), path(BLAZE, BLUSH), path(MUZZLE, CREAM),
    path(CHEEK_LEFT, BLUSH), path(CHEEK_RIGHT, BLUSH), eyes, path(NOSE, INK),
  ];
}

let markCounter = 0;

// "wisp-mark-N" with N raised until no element id of the document starts with it.
function markPrefix(doc) {
  for (;;) {
    markCounter += 1;
    const prefix = `wisp-mark-${markCounter}`;
    if (!doc.querySelector(`[id^="${prefix}-"]`)) return prefix;
  }
}

export function checkProduct(product) {
  if (product !== undefined && product !== null && !KIT_PRODUCTS.includes(product)) {
    throw new Error(`WispMark: нет продукта «${product}» — есть ${KIT_PRODUCTS.join(', ')}`);
  }
}

/**
 * The mark of `product` (the maker's base mark without one) as a decorative
 * `svg` element. `small` is drawn when asked for or at 24 pixels and less.
 */
export function productMark(doc, { product, size = 16, variant } = {}) {
  checkProduct(product);
  const kind = variant && Object.hasOwn(VIEW_BOXES, variant) ? variant : size <= 24 ? 'small' : 'color';
  const prefix = product ? markPrefix(doc) : 'wisp-mark';
  const badged = product && product !== 'tarnwick';
  let body = head(doc, kind);
  if (product === 'tarnwick') body = [el(doc, 'g', { class: 'wisp-product-mark' }, body)];
  if (badged) {
    const b = BADGE[kind];
    const box = kind === 'small' ? 16 : 96;
    const detail = badgeDetail(product, b);
    const mask = (id, shape) =>
      el(doc, 'mask', { id, maskUnits: 'userSpaceOnUse', x: 0, y: 0, width: box, height: box }, [el(doc, 'rect', { width: box, height: box, fill: '#fff' }), shape]);
    const detailShape = (fill, stroke) =>
      detail.ring
        ? el(doc, 'circle', { cx: detail.ring.cx, cy: detail.ring.cy, r: detail.ring.r, fill: 'none', stroke, 'stroke-width': detail.ring.w })
        : el(doc, 'path', { d: detail.path, fill });
    const defs = el(doc, 'defs', {}, [mask(`${prefix}-gap`, el(doc, 'circle', { cx: b.x, cy: b.y, r: b.gap, fill: '#000' }))]);
    if (detail) defs.appendChild(mask(`${prefix}-detail`, detailShape('#000', '#000')));
    const badge = el(doc, 'g', { class: 'wisp-product-item', 'data-product': product }, [
      el(doc, 'circle', {
        class: 'wisp-product-back',
        cx: b.x,
        cy: b.y,
        r: b.r,
        fill: kind === 'mono' ? 'currentColor' : INK,
        mask: detail ? `url(#${prefix}-detail)` : undefined,
      }),
    ]);
    if (detail && kind !== 'mono') badge.appendChild(el(doc, 'g', { class: 'wisp-product-detail', fill: LIGHT }, [detailShape(undefined, LIGHT)]));
    body = [defs, el(doc, 'g', { mask: `url(#${prefix}-gap)` }, body), badge];
  }
  return el(
    doc,
    'svg',
    { width: size, height: size, viewBox: VIEW_BOXES[kind], focusable: 'false', 'aria-hidden': 'true', 'data-variant': kind, 'data-mark-id': prefix },
    body,
  );
}
