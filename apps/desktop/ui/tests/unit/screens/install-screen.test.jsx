// The install step's end: the "Server ready" notice, posted through the
// page's notification store once the installation finished (as an overlay
// card when the page is hidden; its failure is not the installation's), and
// the done state that the backend's answer brings.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createTranslation, TranslationProvider } from '../../../src/app/texts/i18n.jsx';
import { InstallScreen } from '../../../src/app/screens/install/InstallScreen.jsx';

// The page's notifications, as the install step sees them: `notify` answers
// false while nothing is connected.
const notifications = vi.hoisted(() => ({ notify: null, dnd: false }));
vi.mock('../../../src/app/notifications/notifications.js', () => ({
  notify: (...args) => (notifications.notify ? notifications.notify(...args) : Promise.resolve(false)),
  notificationStore: { getSnapshot: () => ({ dnd: notifications.dnd }) },
}));

const PROFILE = { id: '203.0.113.7:22', target: { host: '203.0.113.7', port: 22, user: 'root' }, installedAt: 1, agentVersion: '0.4.3' };
const flush = () => act(() => new Promise((done) => setTimeout(done, 0)));

/** Lets the page run until `predicate` holds (at most 200 turns). */
async function until(predicate) {
  for (let turn = 0; turn < 200 && !predicate(); turn += 1) await flush();
  return predicate();
}
const stateOf = () => root.querySelector('[data-screen="install"]')?.dataset.state;

let root;
let installed;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  installed = [];
});
afterEach(async () => {
  render(null, root);
  root.remove();
  delete document.hidden;
  notifications.notify = null;
  notifications.dnd = false;
});

async function install({ hidden = false, closingEvent = true, answer = Promise.resolve(), awaitDone = true } = {}) {
  Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
  const i18n = await createTranslation('ru');
  const service = {
    installAgent: async (_session, _appearance, _password, onEvent) => {
      await answer;
      if (closingEvent) onEvent({ kind: 'completed' });
      return PROFILE;
    },
  };
  await act(() => {
    render(
      <TranslationProvider i18n={i18n}>
        <InstallScreen service={service} sessionId="ssh-1" appearance={{}} onInstalled={(p) => installed.push(p)} />
      </TranslationProvider>,
      root,
    );
  });
  for (const name of ['serverPassword', 'serverPasswordRepeat']) {
    const input = root.querySelector(`[name="${name}"]`);
    input.value = 'correct horse battery';
    await act(() => input.dispatchEvent(new Event('input', { bubbles: true })));
  }
  await until(() => root.querySelector('[data-action="start"]')?.disabled === false);
  await act(() => root.querySelector('[data-action="start"]').click());
  if (awaitDone) await until(() => stateOf() === 'done');
}

async function connect(notify) {
  notifications.notify = (title, body, external, kind, id) => notify({ id, kind, title, body, external });
}

describe('completion notice', () => {
  // An overlay card while the page is hidden, the window's toast otherwise.
  test.each([
    [false, false],
    [true, true],
  ])('page hidden %s → external %s', async (hidden, external) => {
    const notices = [];
    await connect(async (notice) => notices.push(notice));
    await install({ hidden });
    await until(() => notices.length > 0);
    expect(notices).toEqual([
      {
        id: 'install/203.0.113.7:22',
        kind: 'success',
        title: 'Сервер готов',
        body: 'Установка агента завершена. Можно продолжить настройку сервера.',
        external,
      },
    ]);
    expect(installed).toEqual([PROFILE]);
  });

  test('a failing store does not fail the installation', async () => {
    await connect(async () => {
      throw new Error('storageUnavailable');
    });
    await install();
    expect(installed).toEqual([PROFILE]);
    expect(stateOf()).toBe('done');
  });

  test('no store connected: nothing is posted, the installation is done', async () => {
    await install();
    expect(installed).toEqual([PROFILE]);
  });

  // The settings from the tray, a server window that closed, an update
  // check: the wizard shows another screen while the backend installs. Its
  // late answer is dropped, and no notice says the server is ready.
  test('the step was left before the answer: nothing is posted, the wizard is not told', async () => {
    const notices = [];
    await connect(async (notice) => notices.push(notice));
    let answer;
    await install({ answer: new Promise((done) => (answer = done)), awaitDone: false });
    expect(stateOf()).toBe('running');
    await act(() => render(null, root));
    answer();
    await flush();
    await flush();
    expect(notices).toEqual([]);
    expect(installed).toEqual([]);
  });

  test('the answer alone means done, even without the closing event', async () => {
    await install({ closingEvent: false });
    expect(installed).toEqual([PROFILE]);
    expect(stateOf()).toBe('done');
    expect(root.querySelector('[data-action="open"]').disabled).toBe(false);
  });
});

// With do-not-disturb on, "Server ready" shows nowhere and the step's own
// status is empty at the end: a hidden status of the screen says the end.
// Its region is there from the start, empty, so the words are heard.
describe('the end said when do-not-disturb hides the notice', () => {
  const END = ['Сервер готов', 'Установка агента завершена. Можно продолжить настройку сервера.'];
  const said = () => [...root.querySelectorAll('[data-role="install-end"] p')].map((p) => p.textContent);
  test.each([
    [true, END],
    [false, []],
  ])('do-not-disturb %s → %j', async (dnd, words) => {
    notifications.dnd = dnd;
    await connect(async () => {});
    await install();
    await until(() => said().length > 0);
    expect(said()).toEqual(words);
    const region = root.querySelector('[data-role="install-end"]');
    expect([region.getAttribute('role'), region.classList.contains('wisp-visually-hidden')]).toEqual(['status', true]);
    expect(root.querySelector('[data-role="announce"]').textContent).toBe('');
  });
});
