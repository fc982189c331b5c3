// The update dock: one request per press, both buttons waiting while it
// runs (no progress display), failures kept in the dock with both buttons
// usable again, and the dock's end only after a success.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, test } from 'vitest';
import { createTranslation, TranslationProvider } from '../../../src/app/texts/i18n.jsx';
import { UpdateDock } from '../../../src/app/screens/update-dock/UpdateDock.jsx';
import { renderRoot } from '../../support/render-root.js';

const OFFER = { current: '0.4.3', latest: '0.5.0', notesUrl: null, downloadUrl: 'https://example.org/setup.exe', installsItself: true };
const flush = () => act(() => new Promise((done) => setTimeout(done, 0)));

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const root = renderRoot();

async function mountDock(language = 'ru', props = {}) {
  const calls = { install: [], later: [], done: 0 };
  const i18n = await createTranslation(language);
  await act(() => {
    render(
      <TranslationProvider i18n={i18n}>
        <UpdateDock
          update={OFFER}
          {...props}
          onInstall={() => {
            const d = deferred();
            calls.install.push(d);
            return d.promise;
          }}
          onLater={() => {
            const d = deferred();
            calls.later.push(d);
            return d.promise;
          }}
          onDone={() => (calls.done += 1)}
        />
      </TranslationProvider>,
      root(),
    );
  });
  return calls;
}

const button = (action) => root().querySelector(`[data-action="${action}"]`);
const region = () => root().querySelector('[data-role="update-dock-status"]');
// What the user sees: everything but the hidden status region.
const visibleText = () => [...root().querySelector('.twk-update-dock__panel').children].filter((el) => el !== region()).map((el) => el.textContent).join('|');
const press = (action) => act(() => button(action).click());

describe('UpdateDock', () => {
  test('texts: the offered and the installed version, the note of a setup program that installs itself', async () => {
    await mountDock('en');
    const text = root().textContent;
    expect(text).toContain('Tarnwick 0.5.0 is out');
    expect(text).toContain('You have version 0.4.3.');
    expect(text).toContain('Tarnwick will reopen after installation.');
    expect(root().querySelector('aside.wisp-update-dock h2').id).toBe(root().querySelector('aside').getAttribute('aria-labelledby'));
  });

  test('a primary Update and a plain Later take a press as soon as the dock shows', async () => {
    const calls = await mountDock();
    expect([button('install').dataset.variant, button('later').dataset.variant]).toEqual(['primary', 'secondary']);
    expect(button('later').classList.contains('wisp-btn--secondary')).toBe(true);
    expect([button('install').disabled, button('later').disabled]).toEqual([false, false]);
    await press('install');
    expect(calls.install.length).toBe(1);
  });

  test('two quick presses on Update send one request; busy without a progress display; a failure stays with both buttons usable', async () => {
    const calls = await mountDock();
    const before = visibleText();
    await press('install');
    await press('install');
    await press('later');
    expect([calls.install.length, calls.later.length]).toEqual([1, 0]);
    expect(button('install').getAttribute('aria-busy')).toBe('true');
    expect(button('install').getAttribute('aria-disabled')).toBe('true');
    expect(button('later').disabled).toBe(true);
    expect(root().querySelector('[role="progressbar"]')).toBeNull();
    expect(visibleText()).toBe(before);

    calls.install[0].reject({ code: 'APP_UPDATE_UNTRUSTED', message: 'sha256 не совпал' });
    await flush();
    const alert = root().querySelector('[role="alert"]');
    expect(alert.textContent).toContain('Скачанный файл не прошёл проверку подписи');
    expect(alert.textContent).toContain('APP_UPDATE_UNTRUSTED: sha256 не совпал');
    expect([button('install').getAttribute('aria-disabled'), button('later').disabled]).toEqual([null, false]);
    expect(calls.done).toBe(0);

    // Later after a failure: the error goes with the new press; both wait
    // while it runs; the dock ends on success.
    await press('later');
    expect(root().querySelector('[role="alert"]')).toBeNull();
    expect([button('install').disabled, button('later').getAttribute('aria-disabled'), button('later').getAttribute('aria-busy')]).toEqual([true, 'true', null]);
    await press('install');
    expect(calls.install.length).toBe(1);
    calls.later[0].resolve(null);
    await flush();
    expect(calls.done).toBe(1);
  });

  // The status region is there, empty, in the first render; the offer is
  // said once after it, then only what changes: Update fetching the setup
  // program, a failure emptying it (its notice is the alert). The visible
  // title is no live region, so a render reads nothing again.
  test('what the dock says: the offer once as it appears, then only what changes', async () => {
    const records = [];
    const seen = new MutationObserver((list) => records.push(...list));
    seen.observe(root(), { subtree: true, childList: true, characterData: true });
    const calls = await mountDock();
    records.push(...seen.takeRecords());
    seen.disconnect();
    // The phrases were added to the region once it was in the document.
    expect(records.filter((r) => r.target === region() && r.addedNodes.length > 0)).not.toHaveLength(0);
    expect([region().getAttribute('role'), region().className]).toEqual(['status', 'wisp-visually-hidden']);
    expect([...region().children].map((p) => p.textContent)).toEqual(['Вышла Tarnwick 0.5.0', 'Установлена версия 0.4.3.']);
    expect(root().querySelector('.twk-update-dock__status').getAttribute('role')).toBeNull();
    expect(root().querySelectorAll('[role="status"]')).toHaveLength(1);

    await press('install');
    expect(region().textContent).toBe('Скачиваем и проверяем установщик…');
    calls.install[0].reject({ code: 'APP_UPDATE_NONE', message: 'версию отозвали' });
    await flush();
    expect(region().textContent).toBe('');
    expect(root().querySelector('[role="alert"]')).not.toBeNull();
    await press('install');
    expect(region().textContent).toBe('Скачиваем и проверяем установщик…');
  });

  test('an offer the update check has read out already is not said again as the dock appears', async () => {
    await mountDock('en', { announced: true });
    await flush();
    expect(region().textContent).toBe('');
    await press('install');
    expect(region().textContent).toBe('Downloading and checking the installer…');
  });

  test('a refusal of Later is shown too; a second Later after it ends the dock', async () => {
    const calls = await mountDock();
    await press('later');
    calls.later[0].reject('Command app_update_later not allowed');
    await flush();
    expect(root().querySelector('[role="alert"]').textContent).toContain('UNKNOWN: Command app_update_later not allowed');
    await press('later');
    calls.later[1].resolve(null);
    await flush();
    expect(calls.done).toBe(1);
  });
});
