// Product marks (the fox head of the maker, this application's mark and the
// badged marks of the maker's other products) and the mascot built from it.
import { useId } from 'preact/hooks';

export const KIT_PRODUCTS = Object.freeze(['orrinel', 'vendrel', 'quellan', 'tarnwick']);

export const PRODUCT_NAMES = Object.freeze({ orrinel: 'Orrinel', vendrel: 'Vendrel', quellan: 'Quellan', tarnwick: 'Tarnwick' });

export const MARK_SIZES = Object.freeze({ shell: 32, titlebar: 16, about: 40, mascot: 96 });

const VIEW_BOXES = { color: '0 0 96 96', mono: '0 0 96 96', small: '0 0 16 16' };

const ORANGE = '#E8672E';
const INK = '#33211A';
const EAR = '#F19A7A';
const BLUSH = '#F6B79E';
const CREAM = '#FBE9D6';
const LIGHT = '#FFF4E9';

// The head in the 96 box: ears, a soft jaw, the cream muzzle.
const HEAD =
  'M48 86C29.5 86 14.5 72.6 13 54.5L10.4 17.6c-.2-2.6 2.6-4.3 4.8-2.9L35 27.4c4-1.6 8.4-2.4 13-2.4s9 .8 13 2.4l19.8-12.7c2.2-1.4 5 .3 4.8 2.9L83 54.5C81.5 72.6 66.5 86 48 86Z';
const EAR_LEFT = 'M17.4 23.4 29.6 31c-4.4 3-8 7-10.6 11.6l-1.6-19.2Z';
const EAR_RIGHT = 'M78.6 23.4 66.4 31c4.4 3 8 7 10.6 11.6l1.6-19.2Z';
const MUZZLE =
  'M48 86c-13.6 0-25.3-7.3-31.2-18.4 8.6-2.6 18.8-.6 26 5.6 1.6 1.4 3.4 2.2 5.2 2.2s3.6-.8 5.2-2.2c7.2-6.2 17.4-8.2 26-5.6C73.3 78.7 61.6 86 48 86Z';
const BLAZE = 'M48 32c-3.4 0-6 5.6-6 12 0 3.2 2.6 5.4 6 5.4s6-2.2 6-5.4c0-6.4-2.6-12-6-12Z';
const NOSE = 'M43.6 70.2c0-1.6 2-2.6 4.4-2.6s4.4 1 4.4 2.6c0 1.6-2.4 3.6-4.4 3.6s-4.4-2-4.4-3.6Z';
const CHEEK_LEFT = 'M24 64.5a4.5 3 0 1 0 9 0a4.5 3 0 1 0-9 0Z';
const CHEEK_RIGHT = 'M63 64.5a4.5 3 0 1 0 9 0a4.5 3 0 1 0-9 0Z';

// The head in the 16 box.
const HEAD_SMALL = 'M8 14.6c-3.2 0-5.7-2.3-5.9-5.4L1.7 2.3c0-.5.5-.8.9-.5l3.3 2.1c.7-.3 1.4-.4 2.1-.4s1.4.1 2.1.4l3.3-2.1c.4-.3.9 0 .9.5l-.4 6.9c-.2 3.1-2.7 5.4-5.9 5.4Z';
const EARS_SMALL = 'M3 3.6 5 4.9c-.7.5-1.3 1.2-1.7 1.9L3 3.6Zm10 0L11 4.9c.7.5 1.3 1.2 1.7 1.9l.3-3.2Z';
const MUZZLE_SMALL = 'M8 14.6c-2.2 0-4.2-1.2-5.2-3 1.5-.4 3.1-.1 4.3 1 .3.2.6.4.9.4s.6-.2.9-.4c1.2-1.1 2.8-1.4 4.3-1-1 1.8-3 3-5.2 3Z';
const EYES_SMALL = 'M5.2 9a.9 1 0 1 0 1.8 0a.9 1 0 1 0-1.8 0Zm3.8 0a.9 1 0 1 0 1.8 0a.9 1 0 1 0-1.8 0Z';
const NOSE_SMALL = 'M7.2 11.7c0-.3.4-.4.8-.4s.8.1.8.4-.4.6-.8.6-.8-.3-.8-.6Z';

// Badges of the other products: a disc in the lower right corner, cut out of
// the head with a gap, with the product's own figure on it.
const BADGE = { color: { x: 75, y: 75, r: 17, gap: 22 }, mono: { x: 75, y: 75, r: 17, gap: 22 }, small: { x: 12.4, y: 12.4, r: 3.4, gap: 4.6 } };

function badgeDetail(product, b) {
  const { x, y, r } = b;
  const k = r / 17;
  switch (product) {
    case 'orrinel': // a ring
      return { ring: { cx: x, cy: y, r: 8 * k, w: 4 * k } };
    case 'vendrel': // a diamond
      return { path: `M${x} ${y - 9 * k}L${x + 9 * k} ${y}L${x} ${y + 9 * k}L${x - 9 * k} ${y}Z` };
    case 'quellan': // two bars
      return {
        path: `M${x - 8 * k} ${y - 5.5 * k}h${16 * k}v${4 * k}h${-16 * k}ZM${x - 8 * k} ${y + 1.5 * k}h${11 * k}v${4 * k}h${-11 * k}Z`,
      };
    default:
      return null;
  }
}

function checkProduct(product) {
  if (product !== undefined && product !== null && !KIT_PRODUCTS.includes(product)) {
    throw new Error(`WispMark: нет продукта «${product}» — есть ${KIT_PRODUCTS.join(', ')}`);
  }
}

function BaseHead({ variant }) {
  if (variant === 'small') {
    return (
      <>
        <path d={HEAD_SMALL} fill={ORANGE} />
        <path d={EARS_SMALL} fill={BLUSH} />
        <path d={MUZZLE_SMALL} fill={CREAM} />
        <path d={EYES_SMALL} fill={INK} />
        <path d={NOSE_SMALL} fill={INK} />
      </>
    );
  }
  if (variant === 'mono') {
    return (
      <path
        fill="currentColor"
        fill-rule="evenodd"
        d={`${HEAD}${EAR_LEFT}${EAR_RIGHT}M33.5 48.5a4.5 5.5 0 1 0 9 0a4.5 5.5 0 1 0-9 0Zm20 0a4.5 5.5 0 1 0 9 0a4.5 5.5 0 1 0-9 0Z${NOSE}`}
      />
    );
  }
  return (
    <>
      <path d={HEAD} fill={ORANGE} />
      <path d={EAR_LEFT} fill={EAR} />
      <path d={EAR_RIGHT} fill={EAR} />
      <path d={BLAZE} fill={BLUSH} />
      <path d={MUZZLE} fill={CREAM} />
      <path d={CHEEK_LEFT} fill={BLUSH} />
      <path d={CHEEK_RIGHT} fill={BLUSH} />
      <g class="wisp-mark-eyes" fill={INK}>
        <ellipse cx="38" cy="48.5" rx="4.2" ry="5.2" />
        <ellipse cx="58" cy="48.5" rx="4.2" ry="5.2" />
        <circle cx="39.4" cy="46.6" r="1.4" fill={LIGHT} />
        <circle cx="59.4" cy="46.6" r="1.4" fill={LIGHT} />
      </g>
      <path d={NOSE} fill={INK} />
    </>
  );
}

/**
 * The mark of `product` (or the maker's base mark without one) as an inline
 * SVG. A mark with neither `title` nor an aria name is decorative.
 */
export function WispMark({ size = 32, variant, title, product, ...rest }) {
  checkProduct(product);
  const id = `wisp-mark-${useId()}`.replace(/[^A-Za-z0-9_-]/g, '');
  const kind = variant && Object.hasOwn(VIEW_BOXES, variant) ? variant : size <= 24 ? 'small' : 'color';
  const named = Boolean(title) || Boolean(rest['aria-label']) || Boolean(rest['aria-labelledby']);
  const a11y = named ? { role: 'img', 'aria-label': title || rest['aria-label'] } : { role: 'img', 'aria-hidden': 'true' };
  const badged = product && product !== 'tarnwick';
  const b = BADGE[kind];
  const detail = badged ? badgeDetail(product, b) : null;
  const detailMask = `${id}-detail`;

  let body = <BaseHead variant={kind} />;
  if (product === 'tarnwick') body = <g class="wisp-product-mark">{body}</g>;
  if (badged) {
    const box = kind === 'small' ? 16 : 96;
    body = (
      <>
        <defs>
          <mask id={`${id}-gap`} maskUnits="userSpaceOnUse" x="0" y="0" width={box} height={box}>
            <rect width={box} height={box} fill="#fff" />
            <circle cx={b.x} cy={b.y} r={b.gap} fill="#000" />
          </mask>
          {detail && (
            <mask id={detailMask} maskUnits="userSpaceOnUse" x="0" y="0" width={box} height={box}>
              <rect width={box} height={box} fill="#fff" />
              {detail.ring ? (
                <circle cx={detail.ring.cx} cy={detail.ring.cy} r={detail.ring.r} fill="none" stroke="#000" stroke-width={detail.ring.w} />
              ) : (
                <path d={detail.path} fill="#000" />
              )}
            </mask>
          )}
        </defs>
        <g mask={`url(#${id}-gap)`}>{body}</g>
        <g class="wisp-product-item" data-product={product}>
          <circle
            class="wisp-product-back"
            cx={b.x}
            cy={b.y}
            r={b.r}
            fill={kind === 'mono' ? 'currentColor' : INK}
            mask={detail ? `url(#${detailMask})` : undefined}
          />
          {detail && kind !== 'mono' && (
            <g class="wisp-product-detail" fill={LIGHT}>
              {detail.ring ? (
                <circle cx={detail.ring.cx} cy={detail.ring.cy} r={detail.ring.r} fill="none" stroke={LIGHT} stroke-width={detail.ring.w} />
              ) : (
                <path d={detail.path} />
              )}
            </g>
          )}
        </g>
      </>
    );
  }

  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox={VIEW_BOXES[kind]}
      focusable="false"
      data-variant={kind}
      data-mark-id={id}
      {...rest}
      {...a11y}
    >
      {body}
    </svg>
  );
}

const MASCOT_PLACES = {
  screen: 'wisp-mascot',
  state: 'wisp-mascot wisp-state__mascot',
  corner: 'wisp-mascot wisp-mascot--corner',
};

const MOODS = ['idle', 'joy', 'sleep', 'search', 'sad'];

/** The mascot: this application's mark with a mood the style sheet animates. */
export function Mascot({ mood, place = 'screen' }) {
  const cls = Object.hasOwn(MASCOT_PLACES, place) ? MASCOT_PLACES[place] : MASCOT_PLACES.screen;
  const m = MOODS.includes(mood) ? mood : 'idle';
  return (
    <span class={cls} data-mood={m} data-place={place} aria-hidden="true">
      <WispMark product="tarnwick" size={MARK_SIZES.mascot} />
    </span>
  );
}
