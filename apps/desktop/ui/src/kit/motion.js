// Scripted motion: named presets played with the Web Animations API, one
// animation per element at a time, and none at all while the user asked for
// reduced motion or nobody can see the page.
import { useEffect, useRef } from 'preact/hooks';

const REDUCE_QUERY = '(prefers-reduced-motion: reduce)';
const FALLBACK_MS = 240;
const MODES = ['system', 'full', 'reduced'];

/** Presets: axis, distance (px), start scale, phase. */
const MOTION_PRESETS = Object.freeze({
  enter: { axis: 'y', distance: 8, scale: 1, phase: 'enter' },
  exit: { axis: 'y', distance: 6, scale: 1, phase: 'exit' },
  replace: { axis: 'y', distance: 0, scale: 1, phase: 'enter' },
  expand: { axis: 'y', distance: 0, scale: 0.98, phase: 'enter' },
  dialog: { axis: 'y', distance: 10, scale: 0.97, phase: 'enter' },
  popover: { axis: 'y', distance: 4, scale: 0.98, phase: 'enter' },
  tooltip: { axis: 'y', distance: 3, scale: 1, phase: 'fast' },
  toast: { axis: 'x', distance: 14, scale: 0.99, phase: 'enter' },
  'drawer-right': { axis: 'x', distance: 28, scale: 1, phase: 'enter' },
  'drawer-left': { axis: 'x', distance: -28, scale: 1, phase: 'enter' },
  sheet: { axis: 'y', distance: 24, scale: 1, phase: 'enter' },
  'route-forward': { axis: 'x', distance: 16, scale: 1, phase: 'enter' },
  'route-back': { axis: 'x', distance: -16, scale: 1, phase: 'enter' },
  'list-add': { axis: 'y', distance: 6, scale: 0.99, phase: 'enter' },
  'list-remove': { axis: 'x', distance: 8, scale: 0.98, phase: 'exit' },
  'content-ready': { axis: 'y', distance: 0, scale: 1, phase: 'enter' },
  press: { axis: 'y', distance: 0, scale: 0.98, phase: 'fast' },
  release: { axis: 'y', distance: 0, scale: 0.98, phase: 'fast' },
  success: { axis: 'y', distance: 0, scale: 0.96, phase: 'enter' },
  'validation-error': { axis: 'x', distance: 4, scale: 1, phase: 'enter' },
  'notification-open': { axis: 'y', distance: -8, scale: 1, phase: 'enter' },
  attention: { axis: 'y', distance: -2, scale: 1, phase: 'fast' },
});

/** A CSS time ("0.2s", "180ms", ".5s") in milliseconds, 0..2000; else `fallback`. */
export function parseDuration(text, fallback) {
  const match = /^(\d+(?:\.\d*)?|\.\d+)(ms|s)?$/.exec(String(text ?? '').trim());
  if (!match) return fallback;
  let value = Number(match[1]);
  if (match[2] === 's') value *= 1000;
  if (!Number.isFinite(value)) return fallback;
  return Math.min(2000, Math.max(0, value));
}

const shown = { opacity: 1, transform: 'none' };

/** The keyframes of a preset at a distance. */
export function presetKeyframes(name, distance) {
  const p = MOTION_PRESETS[name];
  const d = Number.isFinite(distance) ? distance : p.distance;
  const move = p.axis === 'x' ? 'translateX' : 'translateY';
  switch (name) {
    case 'press':
      return [shown, { opacity: 1, transform: 'scale(0.98)' }];
    case 'release':
      return [{ opacity: 1, transform: 'scale(0.98)' }, shown];
    case 'replace':
      return [{ opacity: 0.35, transform: 'none' }, shown];
    case 'content-ready':
      return [{ opacity: 0 }, { opacity: 0.68, offset: 0.42 }, { opacity: 1 }];
    case 'expand':
      return [{ opacity: 0, transform: 'scaleY(0.87)' }, shown];
    case 'popover':
      return [{ opacity: 0, transform: `translateY(${-d}px) scale(0.98)` }, shown];
    case 'notification-open':
      return [{ opacity: 0, transform: `translateY(${d}px) scaleY(0.92)` }, shown];
    case 'attention':
      return [shown, { opacity: 1, transform: `translateY(${d}px)`, offset: 0.36 }, shown];
    case 'success':
      return [{ opacity: 0.6, transform: 'scale(0.84)' }, { opacity: 1, transform: 'scale(1.09)', offset: 0.62 }, shown];
    case 'validation-error':
      return [
        shown,
        { opacity: 1, transform: `translateX(${-d}px)`, offset: 0.23 },
        { opacity: 1, transform: `translateX(${0.65 * d}px)`, offset: 0.55 },
        shown,
      ];
    default: {
      const hidden = { opacity: 0, transform: `${move}(${d}px) scale(${p.scale})` };
      return p.phase === 'exit' ? [shown, hidden] : [hidden, shown];
    }
  }
}

function systemReduced(view) {
  try {
    return Boolean(view?.matchMedia?.(REDUCE_QUERY).matches);
  } catch {
    return false;
  }
}

const finishedHandle = () => ({ finished: Promise.resolve(), cancel() {} });

export class MotionController {
  mode;
  #animations = new Map();
  #disposed = false;
  #query = null;
  #onQuery = () => this.#cancelReduced();
  #onVisibility = () => {
    if (globalThis.document?.hidden) this.cancelAll();
  };

  constructor(mode = 'system') {
    this.mode = MODES.includes(mode) ? mode : 'system';
    this.#query = globalThis.matchMedia?.(REDUCE_QUERY) ?? null;
    this.#query?.addEventListener?.('change', this.#onQuery);
    globalThis.document?.addEventListener('visibilitychange', this.#onVisibility);
  }

  get reduced() {
    return this.mode === 'reduced' || (this.mode === 'system' && systemReduced(globalThis));
  }

  reducedFor(element) {
    const holder = element?.closest?.('[data-motion]');
    const own = holder?.getAttribute('data-motion');
    const mode = MODES.includes(own) ? own : this.mode;
    return mode === 'reduced' || (mode === 'system' && systemReduced(element?.ownerDocument?.defaultView ?? globalThis));
  }

  setMode(mode) {
    this.mode = MODES.includes(mode) ? mode : 'system';
    this.#cancelReduced();
  }

  #still(element) {
    const doc = element?.ownerDocument;
    return this.#disposed || !element || typeof element.animate !== 'function' || doc?.hidden || this.reducedFor(element);
  }

  // Cancels the element's animation; returns its current look when it had one.
  #takeOver(element) {
    const running = this.#animations.get(element);
    if (!running) return null;
    let state = null;
    if (running.playState === 'running' || running.playState === 'paused') {
      const style = element.ownerDocument.defaultView.getComputedStyle(element);
      state = { opacity: Number(style.opacity), transform: style.transform === 'none' ? 'none' : style.transform };
    }
    running.cancel();
    this.#animations.delete(element);
    return state;
  }

  #token(element, name) {
    try {
      return element.ownerDocument.defaultView.getComputedStyle(element).getPropertyValue(name).trim();
    } catch {
      return '';
    }
  }

  #play(element, keyframes, duration, easing) {
    const animation = element.animate(keyframes, { duration, easing, fill: 'none' });
    this.#animations.set(element, animation);
    const forget = () => {
      if (this.#animations.get(element) === animation) this.#animations.delete(element);
    };
    const finished = animation.finished.then(forget, forget);
    return { finished, cancel: () => animation.cancel(), animation };
  }

  animate(element, preset, options = {}) {
    if (!Object.hasOwn(MOTION_PRESETS, preset)) throw new RangeError(`нет пресета движения ${preset}`);
    const from = this.#takeOver(element);
    if (this.#still(element)) return finishedHandle();
    const { phase } = MOTION_PRESETS[preset];
    let duration = options.duration ?? parseDuration(this.#token(element, `--kvr-${phase}`), FALLBACK_MS);
    if (!Number.isFinite(duration)) duration = FALLBACK_MS;
    if (duration < 0) duration = 0;
    const keyframes = presetKeyframes(preset, options.distance);
    if (from) keyframes[0] = from;
    const easing =
      options.easing || this.#token(element, `--kvr-ease-${phase}`) || this.#token(element, '--kvr-ease') || 'ease-out';
    return this.#play(element, keyframes, duration, easing);
  }

  rearrange(element, previous, duration = 180) {
    this.#takeOver(element);
    if (this.#still(element) || !previous) return finishedHandle();
    const now = element.getBoundingClientRect();
    let ms = Number.isFinite(duration) ? duration : 180;
    if (ms < 0) ms = 0;
    const dx = previous.left - now.left;
    const dy = previous.top - now.top;
    return this.#play(element, [{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], ms, 'ease-out');
  }

  cancelAll() {
    for (const animation of [...this.#animations.values()]) animation.cancel();
    this.#animations.clear();
  }

  #cancelReduced() {
    for (const [element, animation] of [...this.#animations]) {
      if (this.reducedFor(element)) {
        animation.cancel();
        this.#animations.delete(element);
      }
    }
  }

  dispose() {
    this.#disposed = true;
    this.cancelAll();
    this.#query?.removeEventListener?.('change', this.#onQuery);
    globalThis.document?.removeEventListener('visibilitychange', this.#onVisibility);
  }
}

/** The motion mode an element's surroundings ask for. */
function motionModeOf(element) {
  const motion = element?.closest?.('[data-motion]')?.getAttribute('data-motion');
  if (MODES.includes(motion)) return motion;
  const reduce = element?.closest?.('[data-reduce-motion]')?.getAttribute('data-reduce-motion');
  if (reduce === 'true') return 'reduced';
  if (reduce === 'false') return 'full';
  return 'system';
}

/**
 * A ref whose element replays `preset` whenever `key` changes, following
 * `data-motion` / `data-reduce-motion` on it and its ancestors.
 */
export function useContentReady(key, preset = 'content-ready', mode) {
  const ref = useRef(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    const controller = new MotionController(mode ?? motionModeOf(element));
    controller.animate(element, preset);
    let observer = null;
    if (!mode && typeof MutationObserver === 'function') {
      observer = new MutationObserver(() => controller.setMode(motionModeOf(element)));
      for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
        observer.observe(node, { attributes: true, attributeFilter: ['data-motion', 'data-reduce-motion'] });
      }
    }
    return () => {
      observer?.disconnect();
      controller.dispose();
    };
  }, [key, preset, mode]);
  return ref;
}
