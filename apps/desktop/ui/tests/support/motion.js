// Bringing a page's motion to rest, for a screenshot or an audit.
//
// Two ways, one loop:
// - `finishMotion` finishes every animation and transition that ends at
//   once (the `finish()` of the Web Animations API: it jumps to its end, its
//   end events fire, fill modes hold as at a natural end), rather than
//   waiting it out: a screenshot shows where the motion ends, never how it
//   gets there, so the picture is the same and no frames are drawn on the
//   way;
// - `awaitMotion` awaits each through its own `finished`, which follows the
//   page's animation clock, never a time of the test's: on a busy machine
//   that clock moves only with the frames the page gets, so after any wait
//   in wall time (frames, a timeout) a colour can still be half way.
// Loops (no end) run on. What an ended animation starts (a transition after
// a change of state) is dealt with in the next round.

// How many times the page may start moving again (a transition that starts
// another, an entrance after a change of state).
const ROUNDS = 20;

async function settle(page, { finish, leave = null, fonts = false, failure }) {
  await page.evaluate(async ([rounds, finish, leave, fonts, failure]) => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
    const ends = (a) =>
      a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity && !(leave && a.effect?.target?.matches(leave));
    const name = (a) => a.animationName ?? a.transitionProperty ?? a.effect?.target?.localName ?? 'script';
    let moving = [];
    for (let round = 0; round < rounds; round += 1) {
      if (fonts) await document.fonts.ready;
      // Two frames, so that a style changed just now has started its
      // transitions.
      await frame();
      await frame();
      moving = document.getAnimations().filter(ends);
      if (moving.length === 0 && (!fonts || document.fonts.status === 'loaded')) return;
      if (finish) for (const a of moving) a.finish();
      else await Promise.all(moving.map((a) => a.finished.catch(() => {})));
    }
    throw new Error(`${failure}: ${moving.map(name).join(', ')}`);
  }, [ROUNDS, finish, leave, fonts, failure]);
}

/**
 * Finishes the page's motion (above); the animations of elements that match
 * the selector `leave` run on (a toast's countdown, which ends the toast).
 */
export function finishMotion(page, { leave = null } = {}) {
  return settle(page, { finish: true, leave, failure: 'the page kept moving' });
}

/**
 * Waits until the page is at rest: its fonts loaded and every animation and
 * transition that ends has ended through the page's own clock (above; under
 * reduced motion the kit holds loops still).
 */
export function awaitMotion(page) {
  return settle(page, { finish: false, fonts: true, failure: 'the page never came to rest' });
}
