// Bringing a page to where its motion comes to rest, for a screenshot.
//
// Every animation and transition that ends is finished at once (the
// `finish()` of the Web Animations API: it jumps to its end, its end events
// fire, fill modes hold as at a natural end), rather than waited out: a
// screenshot shows where the motion ends, never how it gets there, so the
// picture is the same and no frames are drawn on the way. Loops (no end)
// run on. What a finished animation starts (a transition after a change of
// state) is finished in the next round.

// How many times the page may start moving again (a transition that starts
// another, an entrance after a change of state).
const ROUNDS = 20;

/**
 * Finishes the page's motion (above); the animations of elements that match
 * the selector `leave` run on (a toast's countdown, which ends the toast).
 */
export async function finishMotion(page, { leave = null } = {}) {
  await page.evaluate(async ([rounds, leave]) => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
    const ends = (a) =>
      a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity && !(leave && a.effect?.target?.matches(leave));
    let moving = [];
    for (let round = 0; round < rounds; round += 1) {
      // Two frames, so that a style changed just now has started its
      // transitions.
      await frame();
      await frame();
      moving = document.getAnimations().filter(ends);
      if (moving.length === 0) return;
      for (const a of moving) a.finish();
    }
    throw new Error(`the page kept moving: ${moving.map((a) => a.animationName ?? a.transitionProperty ?? 'script').join(', ')}`);
  }, [ROUNDS, leave]);
}
