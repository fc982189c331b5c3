// Product marks (the fox head of the maker, this application's mark and the
// badged marks of the maker's other products) and the mascot built from it.
import { useId } from 'preact/hooks';
import {
  BADGE, badgeDetail, BLAZE, BLUSH, CHEEK_LEFT, CHEEK_RIGHT, checkProduct, CREAM, EAR, EAR_LEFT, EAR_RIGHT, EARS_SMALL, EYES_MONO,
  EYES_SMALL, HEAD, HEAD_SMALL, INK, KIT_PRODUCTS, LIGHT, MUZZLE, MUZZLE_SMALL, NOSE, NOSE_SMALL, ORANGE, PRODUCT_NAMES, VIEW_BOXES,
} from './mark-drawing.js';

export { KIT_PRODUCTS, PRODUCT_NAMES };

export const MARK_SIZES = Object.freeze({ shell: 32, titlebar: 16, about: 40, mascot: 96 });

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
        d={`${HEAD}${EAR_LEFT}${EAR_RIGHT}${EYES_MONO}${NOSE}`}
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
