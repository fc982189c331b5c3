// Status regions: a standing region (role "status") that says each phrase
// as a new element put into it. A screen reader hears an element inserted
// into a live region in every engine; WebKitGTK says nothing when the text
// of an element already there changes or stops being hidden, so a phrase is
// never written over the one before: it takes that one's place as a new
// element. A repeat of the same words is a new element too, and is heard
// again. Nothing is said under a modal dialog that does not hold the
// region: the words wait for it to close.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { nextTicket, useModalHold } from './modal-watch.js';

const phrasesOf = (text) => (Array.isArray(text) ? text : [text]).filter((line) => typeof line === 'string' && line !== '');

/**
 * False until the element that calls it has been in the page for a frame
 * (true at once when `now`): a live region that arrives with its words is
 * not read, so they wait for this.
 */
export function useAfterFirstFrame(now = false) {
  const [drawn, setDrawn] = useState(now);
  useEffect(() => {
    if (drawn) return undefined;
    if (typeof requestAnimationFrame !== 'function') {
      setDrawn(true);
      return undefined;
    }
    const frame = requestAnimationFrame(() => setDrawn(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return drawn;
}

/**
 * The region. `text`: the phrase it says now (a string, or a list of
 * phrases said together, each a block of its own; empty says nothing and
 * empties the region). `again`: a value that, when it changes, says the
 * same words once more (`useStatus` keeps one). `deferred`: the first words
 * wait until the region has been in the page for a frame, for a region that
 * comes with its words (one that arrives filled is not read). Other
 * attributes go on the region (`data-role`, `aria-atomic`, …); it is
 * visually hidden unless `className` says otherwise.
 *
 * While a modal dialog that does not hold the region is open (a removal
 * confirmed closes its dialog in the same update that says the outcome),
 * nothing would be heard: the phrases said meanwhile wait, in order, and
 * are put in together once the dialog has closed.
 */
export function StatusRegion({ text, again, deferred = false, className = 'wisp-visually-hidden', ...attributes }) {
  const phrases = phrasesOf(text);
  const words = phrases.join('\n');
  const region = useRef(null);
  const turn = useRef(null);
  const shown = useRef(null);
  const waiting = useRef([]);
  const waitingSince = useRef(null);
  const standing = useAfterFirstFrame(!deferred);
  const held = useModalHold(region, waitingSince);
  const wait = (more) => {
    if (more.length > 0 && waitingSince.current === null) waitingSince.current = nextTicket();
    for (const phrase of more) if (waiting.current[waiting.current.length - 1] !== phrase) waiting.current.push(phrase);
  };
  // Each new phrase (other words, or the same words said again) gets keys
  // of its own, so its elements are new ones in the page.
  if (turn.current === null) {
    turn.current = { words, again };
    shown.current = { key: 0, phrases };
  } else if (turn.current.words !== words || !Object.is(turn.current.again, again)) {
    turn.current = { words, again };
    if (held || waiting.current.length > 0) wait(phrases);
    else shown.current = { key: shown.current.key + 1, phrases };
  }
  // What waited is put in as one element, read out as one phrase (of
  // several elements put in at once, WebKitGTK told only the last).
  if (!held && waiting.current.length > 0) {
    shown.current = { key: shown.current.key + 1, phrases: [waiting.current.join(' ')] };
    waiting.current = [];
  }
  const { key, phrases: said } = shown.current;
  return (
    <div ref={region} role="status" class={className || undefined} {...attributes}>
      {standing && said.map((phrase, index) => <p key={`${key}.${index}`}>{phrase}</p>)}
    </div>
  );
}

/**
 * What a status region says, with `say` to change it: `say(text)` says
 * `text` (again, when it is the words already there); `say(was => next)`
 * says `next` only when it differs from `was` (a clean-up that leaves
 * another's words alone does not say them again). Spread the first onto a
 * `StatusRegion`.
 */
export function useStatus(initial = '') {
  const [status, setStatus] = useState(() => ({ text: initial, again: 0 }));
  const say = useCallback(
    (next) =>
      setStatus((was) => {
        if (typeof next === 'function') {
          const text = next(was.text);
          return text === was.text ? was : { text, again: was.again + 1 };
        }
        return { text: next, again: was.again + 1 };
      }),
    [],
  );
  return [status, say];
}
