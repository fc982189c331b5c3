// The returning user's screens in chromium over the fake backend: the server
// list on the welcome step and on the servers screen (rows, menu, keyboard,
// removal dialog, a failed load, a failed opening), a silent failed restore,
// the restoring screen and the update dock's limits. Saves screenshots of
// each, light and dark, at 360 and 1100 px, under TWK_SCREENSHOTS_DIR.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callsOf, openMainPage } from '../support/main-page.js';
import { finishMotion } from '../support/motion.js';
import { BOUND } from '../support/wizard-fixtures.js';
import { startHarness } from './harness.js';

const shots = resolve(process.env.TWK_SCREENSHOTS_DIR ?? resolve(import.meta.dirname, '../../../../../build/screenshots/servers'));

const ALPHA = { id: 'alpha.example:22', target: { host: 'alpha.example', port: 22, user: 'root' }, installedAt: 1, agentVersion: '0.4.3' };
const BETA = { id: '[2001:db8::7]:2222', target: { host: '2001:db8::7', port: 2222, user: 'ops' }, installedAt: 2, agentVersion: '0.5.0' };
const OFFER = { current: '0.4.3', latest: '0.5.0', notesUrl: null, downloadUrl: 'https://example.org/setup.exe', installsItself: true };
const APPEARANCE = { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' };

let harness;
before(async () => {
  harness = await startHarness();
}, BOUND);
after(() => harness?.close());

const commands = callsOf;
const openMain = (options = {}) => openMainPage(harness, options);
const list = (page) => page.locator('.twk-servers');
const row = (page, server) => page.locator(`li[data-server="${server.id}"]`);
/** Brings the page's motion to its end (entrances end before a screenshot). */
const settled = finishMotion;
const menuItem = (page, label) => page.locator('.wisp-menu__popover:popover-open [role="menuitem"]', { hasText: label });

// A row's menu button opens its menu once the menu has wired it (it then
// names its pop-up); a click before that does nothing.
const menuButton = (page, server) => row(page, server).locator('.wisp-menu__trigger[aria-haspopup="menu"]');
async function openMenu(page, server) {
  await menuButton(page, server).click();
  await page.locator('.wisp-menu__popover:popover-open').waitFor();
}

describe('server list', BOUND, () => {
  test('rows in order with their texts, the offer, the menu, and the keyboard', async () => {
    const view = await openMain({ answers: { servers_list: [ALPHA, BETA], agent_latest_version: '0.5.0' }, script: (b) => b.hold('server_open') });
    const { page, backend } = view;
    await row(page, BETA).waitFor();
    assert.deepEqual(await page.locator('li[data-server] .wisp-row__title').allInnerTexts(), ['alpha.example', '2001:db8::7']);
    assert.equal(await row(page, ALPHA).locator('.wisp-row__sub').innerText(), 'агент 0.4.3, доступна 0.5.0');
    assert.equal(await row(page, BETA).locator('.wisp-row__sub').innerText(), 'ops · агент 0.5.0');
    assert.deepEqual(await page.locator('.twk-servers__offer .wisp-callout__title').allInnerTexts(), ['Для alpha.example доступен агент 0.5.0']);

    // The outdated server's menu: update, then the danger item after a separator.
    await openMenu(page, ALPHA);
    const items = page.locator('.wisp-menu__popover:popover-open [role="menu"] > *');
    assert.deepEqual(
      await items.evaluateAll((els) => els.map((el) => el.getAttribute('role') === 'separator' ? '—' : el.textContent)),
      ['Обновить агента', '—', 'Убрать сервер'],
    );
    await page.keyboard.press('Escape');
    await page.locator('.wisp-menu__popover:popover-open').waitFor({ state: 'detached' }).catch(() => {});
    // The current one has only the removal.
    await openMenu(page, BETA);
    assert.deepEqual(await page.locator('.wisp-menu__popover:popover-open [role="menuitem"]').allInnerTexts(), ['Убрать сервер']);
    await page.keyboard.press('Escape');

    // One tab stop for the list; arrows move between rows; Enter opens once.
    await row(page, ALPHA).hover();
    await row(page, ALPHA).locator('.wisp-row__main').focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.closest('li')?.dataset.server), BETA.id);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    const open = await backend.call('server_open');
    assert.deepEqual(open.args, { serverId: BETA.id, appearance: APPEARANCE });
    assert.equal(await row(page, BETA).getAttribute('data-wisp-busy'), 'true');
    assert.equal(await row(page, BETA).locator('.wisp-row__now').innerText(), 'Открываем…');
    assert.equal(commands(backend, 'server_open').length, 1);
    await open.resolve({ url: null });
    await page.waitForFunction((id) => !document.querySelector(`li[data-server="${CSS.escape(id)}"]`).dataset.wispBusy, BETA.id);
    // Pointing at a row or focusing it asks the backend for nothing.
    assert.deepEqual([...new Set(backend.calls.map((c) => c.command))].filter((c) => c.startsWith('server_')).sort(), ['server_active', 'server_open']);
    await view.finish();
  });

  test('removal: a failure keeps the dialog with its error; a success closes it and reloads; the last one takes the list away', async () => {
    let forgets = 0;
    let saved = [ALPHA, BETA];
    const view = await openMain({
      script: (backend) => {
        backend.answer('servers_list', () => saved);
        backend.answer('server_forget', ({ serverId }) => {
          forgets += 1;
          if (forgets === 1) throw { code: 'SERVERS_IO', message: 'запись не удалась' };
          saved = saved.filter((s) => s.id !== serverId);
          return null;
        });
      },
    });
    const { page, backend } = view;
    await row(page, ALPHA).waitFor();
    await openMenu(page, ALPHA);
    await menuItem(page, 'Убрать сервер').click();
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2, .wisp-dialog__title').first().innerText(), 'Убрать «alpha.example» из списка?');
    await dialog.locator('[data-action="forget"]').click();
    await dialog.locator('[role="alert"]').waitFor();
    assert.match(await dialog.locator('[role="alert"]').innerText(), /Не удалось прочитать или записать список серверов/);
    assert.equal(await row(page, ALPHA).count(), 1);

    await dialog.locator('[data-action="forget"]').click();
    await page.locator('dialog[open]').waitFor({ state: 'detached' }).catch(() => {});
    await row(page, ALPHA).waitFor({ state: 'detached' });
    // The list's load and its reload.
    assert.equal(commands(backend, 'servers_list').length, 2);
    assert.deepEqual(commands(backend, 'server_forget').map((c) => c.args), [{ serverId: ALPHA.id }, { serverId: ALPHA.id }]);

    // Cancel closes without a request; the last removal takes the whole list away.
    await openMenu(page, BETA);
    await menuItem(page, 'Убрать сервер').click();
    await page.locator('dialog[open] [data-action="cancel"]').click();
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    assert.equal(commands(backend, 'server_forget').length, 2);
    await openMenu(page, BETA);
    await menuItem(page, 'Убрать сервер').click();
    await page.locator('dialog[open] [data-action="forget"]').click();
    await list(page).waitFor({ state: 'detached' });
    await page.locator('[data-screen="welcome"] [data-action="next"]').waitFor();
    await view.finish();
  });

  test('a failed load: the welcome step without a list, no error', async () => {
    const view = await openMain({ script: (backend) => backend.reject('servers_list', { code: 'SERVERS_IO', message: 'servers.json не читается' }) });
    const { page, backend } = view;
    await backend.call('servers_list');
    await page.locator('[data-screen="welcome"] [data-action="next"]').waitFor();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    assert.equal(await list(page).count(), 0);
    assert.equal(await page.locator('.wisp-callout[role="alert"]').count(), 0);
    assert.equal(await page.locator('[data-screen="servers"]').count(), 0);
    await view.finish();
  });

  test('saved servers: the welcome step shows their list; leaving a server shows the servers screen, each dead window told in turn; "Add a server" goes to the connect step', async () => {
    const view = await openMain({ answers: { servers_list: [ALPHA] } });
    const { page, backend } = view;
    await page.locator('[data-screen="welcome"] li[data-server]').waitFor();
    // The list's label is drawn on both screens, above the rows.
    const label = async (where) => {
      const box = await page.locator(`[data-screen="${where}"] .twk-servers .wisp-field__label`).boundingBox();
      const rows = await page.locator(`[data-screen="${where}"] .twk-servers__surface`).boundingBox();
      return { text: await page.locator(`[data-screen="${where}"] .twk-servers .wisp-field__label`).innerText(), drawn: box.width > 40 && box.height > 10 && box.y + box.height <= rows.y };
    };
    assert.deepEqual(await label('welcome'), { text: 'Ваши серверы', drawn: true });
    assert.equal(await page.locator('[data-screen="servers"]').count(), 0);
    await backend.listening('server-left');
    await backend.emit('server-left');
    const screen = page.locator('[data-screen="servers"]');
    await screen.waitFor();
    assert.equal(await screen.locator('h1').innerText(), 'Ваши серверы');
    await row(page, ALPHA).waitFor();
    assert.deepEqual(await label('servers'), { text: 'Ваши серверы', drawn: true });
    assert.deepEqual(await screen.locator('button[data-action]:not(li *)').evaluateAll((els) => els.map((el) => el.dataset.action)), ['add']);
    // Windows that closed by themselves while the screen is shown: the
    // latest one's failure is the one told.
    await backend.listening('server-cut-off');
    const notice = screen.locator('.twk-servers [role="alert"]');
    for (const code of ['SERVER_AGENT_SILENT', 'SSH_TIMEOUT']) {
      await backend.emit('server-cut-off', { serverId: ALPHA.id, code, message: 'окно закрылось' });
      await backend.emit('server-left');
      await page.waitForFunction((c) => document.querySelector('[data-screen="servers"] .twk-servers [role="alert"]')?.textContent.includes(c), code);
      assert.equal(await notice.count(), 1);
    }
    await screen.locator('[data-action="add"]').click();
    await page.locator('[data-screen="connect"]').waitFor();
    await view.finish();
  });

  // Whatever the code, a failed opening is the list's error notice above the
  // rows: no road of its own (no key to trust, no access to restore from here).
  test('a failed opening: the error notice alone, for a refused token and a changed key alike; a removal leaves it', async () => {
    mkdirSync(shots, { recursive: true });
    const failures = [
      { code: 'SERVER_TOKEN_REJECTED', message: 'агент не принял токен этого устройства' },
      { code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился' },
    ];
    const view = await openMain({
      answers: { servers_list: [ALPHA, BETA], server_forget: null },
      script: (b) => b.answer('server_open', () => {
        throw failures.shift();
      }),
    });
    const { page, backend } = view;
    for (const code of ['SERVER_TOKEN_REJECTED', 'SSH_HOST_KEY_MISMATCH']) {
      await row(page, BETA).locator('.wisp-row__main').click();
      const alert = page.locator('[data-screen="welcome"] .twk-servers [role="alert"]');
      await page.waitForFunction((c) => document.querySelector('.twk-servers [role="alert"]')?.textContent.includes(c), code);
      assert.equal(await alert.count(), 1);
      assert.equal(await alert.locator('button').count(), 0);
      if (code === 'SERVER_TOKEN_REJECTED') {
        assert.match(await alert.innerText(), /Агент не принял доступ этого устройства/);
        for (const width of [1100, 360]) {
          await page.setViewportSize({ width, height: 760 });
          await list(page).scrollIntoViewIfNeeded();
          await page.evaluate(() => document.activeElement?.blur());
          await settled(page);
          await page.screenshot({ path: `${shots}/welcome-open-failed-${width}.png` });
        }
      }
    }
    assert.deepEqual([...new Set(backend.calls.map((c) => c.command))].filter((c) => c.startsWith('ssh_')), []);

    // A successful removal takes away only its own failure: the opening's
    // error stays on screen.
    await page.setViewportSize({ width: 1100, height: 760 });
    await openMenu(page, ALPHA);
    await menuItem(page, 'Убрать сервер').click();
    await page.locator('dialog[open] [data-action="forget"]').click();
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
    assert.deepEqual(commands(backend, 'server_forget').map((c) => c.args), [{ serverId: ALPHA.id }]);
    assert.match(await page.locator('[data-screen="welcome"] .twk-servers [role="alert"]').innerText(), /Ключ сервера изменился/);
    await view.finish();
  });
});

// Every box of the page that can scroll now (overflow auto or scroll, with
// more content than room), by its first class; 'document' when the page
// itself is larger than the window.
const scrollers = (page) =>
  page.evaluate(() => {
    const found = [];
    const doc = document.scrollingElement;
    if (doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth) found.push('document');
    const free = (value) => value === 'auto' || value === 'scroll';
    for (const e of document.body.querySelectorAll('*')) {
      const style = getComputedStyle(e);
      if ((free(style.overflowY) && e.scrollHeight > e.clientHeight) || (free(style.overflowX) && e.scrollWidth > e.clientWidth)) {
        found.push(e.classList[0] || e.localName);
      }
    }
    return found;
  });

// The visually hidden status regions of the list (and of the rows) lie in
// the screen's own scroll container: placed against the screen area around
// it, one below the area's height made the area scroll too, a second
// scrollbar at the window's edge.
describe('one scroll container', BOUND, () => {
  test('the welcome step with saved servers and the servers screen scroll in one place, at the start size and the smallest', async () => {
    // Enough servers for the list to end below the window on either screen.
    const many = [ALPHA, BETA, ...[3, 4, 5, 6, 7, 8].map((n) => ({ ...ALPHA, id: `host-${n}.example:22`, target: { ...ALPHA.target, host: `host-${n}.example` } }))];
    const view = await openMain({ answers: { servers_list: many } });
    const { page, backend } = view;
    await row(page, many.at(-1)).waitFor();
    const sizes = [
      { width: 1100, height: 760 },
      { width: 360, height: 560 },
    ];
    for (const size of sizes) {
      await page.setViewportSize(size);
      await settled(page);
      assert.deepEqual(await scrollers(page), ['wisp-stepper__main'], `welcome at ${size.width}x${size.height}`);
    }
    await backend.listening('server-left');
    await backend.emit('server-left');
    await page.locator('[data-screen="servers"] li[data-server]').first().waitFor();
    for (const size of sizes) {
      await page.setViewportSize(size);
      await settled(page);
      const found = await scrollers(page);
      assert.ok(found.length === 0 || (found.length === 1 && found[0] === 'twk-servers-screen'), `servers at ${size.width}x${size.height}: ${found}`);
    }
    await view.finish();
  });
});

describe('restore at start', BOUND, () => {
  // A failed restore says nothing: the welcome step comes with the list, and
  // opening the server from there shows why.
  for (const [name, error] of [
    ['a changed host key', { code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился: ожидался SHA256:a, получен SHA256:b' }],
    ['a server that is off', { code: 'SSH_UNREACHABLE', message: 'сервер недоступен: connection refused' }],
  ]) {
    test(`${name}: the restoring screen, then the welcome step with the list and no error; opening from the list shows it`, async () => {
      const view = await openMain({ answers: { servers_list: [BETA], server_active: BETA.id }, script: (b) => b.hold('server_open') });
      const { page, backend } = view;
      const restoring = page.locator('[data-screen="restoring"]');
      await restoring.waitFor();
      assert.equal(await restoring.locator('h1').innerText(), 'Открываем сервер «2001:db8::7»…');
      assert.equal(await restoring.locator('[role="progressbar"]').getAttribute('aria-label'), 'Открываем сервер «2001:db8::7»…');
      await (await backend.call('server_open')).reject(error);
      await row(page, BETA).waitFor();
      assert.equal(await page.locator('[data-screen="welcome"]').count(), 1);
      assert.equal(await page.locator('[data-screen="servers"]').count(), 0);
      assert.equal(await page.locator('.wisp-callout[role="alert"]').count(), 0);
      assert.equal(commands(backend, 'ssh_probe_host').length, 0);
      await row(page, BETA).locator('.wisp-row__main').click();
      const open = await backend.call('server_open', { nth: 2 });
      assert.deepEqual(open.args, { serverId: BETA.id, appearance: APPEARANCE });
      await open.reject(error);
      const alert = page.locator('[data-screen="welcome"] .twk-servers [role="alert"]');
      await alert.waitFor();
      assert.match(await alert.textContent(), new RegExp(error.code));
      await view.finish();
    });
  }
});

describe('update dock', BOUND, () => {
  test('at most 48% of the window high and 420 px plus its padding wide, at the end edge; a refused install shows its error', async () => {
    const view = await openMain({
      viewport: { width: 1100, height: 400 },
      answers: { app_update_check: OFFER },
      script: (backend) => backend.reject('app_update_install', { code: 'APP_UPDATE_UNREACHABLE', message: 'загрузка оборвалась' }),
    });
    const { page, backend } = view;
    const dock = page.locator('[data-screen="update-dock"]');
    await dock.waitFor();
    await dock.locator('[data-action="install"]').click();
    await dock.locator('[role="alert"]').waitFor();
    assert.deepEqual(commands(backend, 'app_update_install').map((c) => c.args), [{ requested: '0.5.0' }]);
    for (const [width, height] of [[1100, 400], [360, 640]]) {
      await page.setViewportSize({ width, height });
      const box = await dock.boundingBox();
      assert.ok(box.height <= height * 0.48 + 1, `dock ${box.height} px high in a ${height} px window`);
      assert.ok(box.width <= Math.min(width, 452) + 0.5, `dock ${box.width} px wide in a ${width} px window`);
      assert.ok(Math.abs(box.x + box.width - width) <= 1, 'the dock sits at the end edge');
      const scrolls = await dock.evaluate((el) => el.scrollHeight > el.clientHeight);
      if (height === 400) assert.ok(scrolls, 'a dock taller than its limit scrolls inside');
      // The screens scroll inside the window; the page itself, title bar and
      // all, never does (hidden status texts far down the list once made it).
      const [content, shown] = await dock.evaluate(() => [document.scrollingElement.scrollHeight, innerHeight]);
      assert.ok(content <= shown, `the page scrolls: ${content} px of content in a ${shown} px window`);
    }
    await view.finish();
  });
});

describe('screenshots', BOUND, () => {
  test('welcome step with the list, restoring, removal, servers screen, dock: light and dark, 360 and 1100 px', async () => {
    mkdirSync(shots, { recursive: true });
    for (const colorScheme of ['light', 'dark']) {
      const view = await openMain({
        colorScheme,
        answers: {
          servers_list: [ALPHA, BETA],
          agent_latest_version: '0.5.0',
          server_active: BETA.id,
          app_update_check: OFFER,
          app_update_later: null,
        },
        script: (backend) => backend.hold('server_open').reject('app_update_install', { code: 'APP_UPDATE_UNTRUSTED', message: 'sha256 не совпал' }),
      });
      const { page, backend } = view;
      const dock = page.locator('[data-screen="update-dock"]');
      await dock.waitFor();
      await dock.locator('[data-action="install"]').click();
      await dock.locator('[role="alert"]').waitFor();
      await row(page, ALPHA).waitFor();
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await page.evaluate(() => document.activeElement?.blur());
        await settled(page);
        await page.screenshot({ path: `${shots}/welcome-list-dock-${colorScheme}-${width}.png` });
      }
      await dock.locator('[data-action="later"]').click();
      await dock.waitFor({ state: 'detached' });
      const open = await backend.call('server_open');
      await page.locator('[data-screen="restoring"]').waitFor();
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await settled(page);
        await page.screenshot({ path: `${shots}/restoring-${colorScheme}-${width}.png` });
      }
      // A failed restore: the welcome step with the list, nothing said.
      await open.reject({ code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился' });
      await page.locator('[data-screen="welcome"] .twk-servers').waitFor();
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await page.locator('[data-screen="welcome"] .twk-servers').scrollIntoViewIfNeeded();
        await page.evaluate(() => document.activeElement?.blur());
        await settled(page);
        await page.screenshot({ path: `${shots}/welcome-list-${colorScheme}-${width}.png` });
      }
      await openMenu(page, ALPHA);
      await menuItem(page, 'Убрать сервер').click();
      await page.locator('dialog[open]').waitFor();
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await settled(page);
        await page.screenshot({ path: `${shots}/forget-dialog-${colorScheme}-${width}.png` });
      }
      await page.locator('dialog[open] [data-action="cancel"]').click();
      await page.waitForFunction(() => !document.querySelector('dialog[open]'));
      // Back from a server window: the servers screen.
      await backend.listening('server-left');
      await backend.emit('server-left');
      await page.locator('[data-screen="servers"] li[data-server]').first().waitFor();
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await page.evaluate(() => document.activeElement?.blur());
        await settled(page);
        await page.screenshot({ path: `${shots}/servers-${colorScheme}-${width}.png` });
      }
      await view.finish();
    }
  });
});
