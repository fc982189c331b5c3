// The one idiom for actions that wait for an answer: the store's rules (single
// flight, stale answers, answers after dispose, failure then retry) and the
// hook's focus (the pressed button keeps it while busy, a failure puts it on
// the notice, the region's focus never drops to the body).
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { createAsyncAction, useAsyncAction } from '../../../src/kit/async.js';
import { Button } from '../../../src/kit/buttons.jsx';
import { keepFocusIn } from '../../../src/kit/focus.js';

const flush = () => act(() => new Promise((done) => setTimeout(done, 0)));

/** An action whose answers the test gives one by one. */
function scripted() {
  const calls = [];
  const action = (...args) =>
    new Promise((resolve, reject) => {
      calls.push({ args: args.slice(0, -1), flight: args[args.length - 1], resolve, reject });
    });
  return { action, calls };
}

describe('createAsyncAction', () => {
  // name, what the test does with (store, script, log), the log after, the state after
  const CASES = [
    [
      'an answer',
      async (store, s) => {
        const done = store.run('a');
        s.calls[0].resolve(1);
        return [await done];
      },
      [['success', 1, 'a']],
      { busy: false, error: null },
      [{ ok: true, value: 1 }],
    ],
    [
      'a double press sends one request and both get its answer',
      async (store, s) => {
        const first = store.run('a');
        const second = store.run('b');
        expect(second).toBe(first);
        s.calls[0].resolve(2);
        return [await first, s.calls.length];
      },
      [['success', 2, 'a']],
      { busy: false, error: null },
      [{ ok: true, value: 2 }, 1],
    ],
    [
      'a failure, then a retry that succeeds',
      async (store, s) => {
        const first = store.run();
        s.calls[0].reject('down');
        const failed = await first;
        const busyAgain = store.run();
        const during = store.get();
        s.calls[1].resolve('up');
        return [failed, during, await busyAgain];
      },
      [['failure', 'mapped:down'], ['success', 'up']],
      { busy: false, error: null },
      [{ ok: false, error: 'mapped:down' }, { busy: true, error: null }, { ok: true, value: 'up' }],
    ],
    [
      'a cancelled run is stale: its answer changes nothing, a new run starts at once and stays the current one',
      async (store, s) => {
        const old = store.run();
        store.cancel();
        const fresh = store.run();
        s.calls[0].resolve('old');
        s.calls[1].resolve('new');
        return [await old, await fresh, s.calls[0].flight.current(), s.calls[1].flight.current()];
      },
      [['success', 'new']],
      { busy: false, error: null },
      [{ stale: true }, { ok: true, value: 'new' }, false, true],
    ],
    [
      'an answer after dispose (unmount) is dropped, failure or success',
      async (store, s) => {
        const run = store.run();
        const during = s.calls[0].flight.current();
        store.dispose();
        s.calls[0].reject('late');
        return [await run, during, await store.run()];
      },
      [],
      { busy: true, error: null },
      [{ stale: true }, true, { stale: true }],
    ],
  ];

  test.each(CASES)('%s', async (_name, act, log, state, answers) => {
    const s = scripted();
    const seen = [];
    const store = createAsyncAction(s.action, {
      mapError: (failure) => `mapped:${failure}`,
      onSuccess: (value, ...args) => seen.push(['success', value, ...args]),
      onFailure: (error) => seen.push(['failure', error]),
    });
    expect(await act(store, s)).toEqual(answers);
    expect(seen).toEqual(log);
    expect(store.get()).toEqual(state);
  });

  test('a value or a thrown error of a plain function counts like a promise', async () => {
    const store = createAsyncAction((x) => {
      if (x) throw new Error('no');
      return 'yes';
    });
    expect(await store.run(false)).toEqual({ ok: true, value: 'yes' });
    expect((await store.run(true)).error.message).toBe('no');
  });
});

describe('useAsyncAction: where the focus lands', () => {
  let root;
  let stop;
  beforeEach(() => {
    root = document.createElement('div');
    document.body.append(root);
  });
  afterEach(() => {
    stop?.();
    render(null, root);
    root.remove();
  });

  function Screen({ action, onSuccess }) {
    const send = useAsyncAction(action, { onSuccess });
    return (
      <section>
        <h1>Title</h1>
        {send.error && (
          <p role="alert" ref={send.errorRef} data-role="notice">
            {String(send.error)}
          </p>
        )}
        {!send.done && (
          <Button data-action="send" busy={send.busy} onClick={() => send.run()}>
            Send
          </Button>
        )}
      </section>
    );
  }

  // name, the answer, the focused element after (a selector)
  test.each([
    ['busy: the pressed button keeps the focus', null, '[data-action="send"]'],
    ['a failure: the notice', (call) => call.reject('down'), '[data-role="notice"]'],
    ['a success: the button, usable again', (call) => call.resolve('ok'), '[data-action="send"]'],
  ])('%s', async (_name, answer, focused) => {
    const s = scripted();
    await act(() => render(<Screen action={s.action} />, root));
    const button = root.querySelector('[data-action="send"]');
    button.focus();
    await act(() => button.click());
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(button.disabled).toBe(false);
    answer?.(s.calls[0]);
    await flush();
    expect(document.activeElement).toBe(root.querySelector(focused));
  });

  test('a press on the busy button sends nothing more', async () => {
    const s = scripted();
    await act(() => render(<Screen action={s.action} />, root));
    const button = root.querySelector('[data-action="send"]');
    await act(() => button.click());
    await act(() => button.click());
    expect(s.calls).toHaveLength(1);
  });

  test('an answer after unmount calls nothing back', async () => {
    const s = scripted();
    const seen = [];
    await act(() => render(<Screen action={s.action} onSuccess={(v) => seen.push(v)} />, root));
    await act(() => root.querySelector('[data-action="send"]').click());
    await act(() => render(null, root));
    s.calls[0].resolve('late');
    await flush();
    expect(seen).toEqual([]);
  });

  test('a control that goes away hands the focus to the heading, never to the body', async () => {
    await act(() => render(<Screen action={() => new Promise(() => {})} />, root));
    stop = keepFocusIn(root);
    const button = root.querySelector('[data-action="send"]');
    button.focus();
    button.remove();
    await flush();
    expect(document.activeElement).toBe(root.querySelector('h1'));
  });
});
