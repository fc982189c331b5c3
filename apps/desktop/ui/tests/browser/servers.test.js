// The returning user's screens in chromium over the fake backend: the server
// list on the welcome step and on the servers screen (rows, menu, keyboard,
// removal dialog, a failed load), a failed restore with a changed host key,
// the restoring screen and the update dock's limits. Saves screenshots of
// each, light and dark, at 360 and 1100 px, under TWK_SCREENSHOTS_DIR.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callsOf, openMainPage } from '../support/main-page.js';
import { finishMotion } from '../support/motion.js';
import { BOUND, ED25519 } from '../support/wizard-fixtures.js';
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
    // The start's look-up (which screen comes first), then the list's load and its reload.
    assert.equal(commands(backend, 'servers_list').length, 3);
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
    await page.locator('[data-screen="servers"] [data-action="add"]').waitFor();
    await view.finish();
  });

  test('a failed load is shown with a retry, never an empty screen', async () => {
    // Every read fails until the file is mended.
    let broken = true;
    const view = await openMain({
      script: (backend) =>
        backend.answer('servers_list', () => {
          if (broken) throw { code: 'SERVERS_CORRUPTED', message: 'servers.json не читается' };
          return [ALPHA];
        }),
    });
    const { page } = view;
    const failed = page.locator('[data-state="load-failed"]');
    await failed.waitFor();
    assert.match(await failed.innerText(), /Список серверов повреждён/);
    assert.equal(await page.locator('[data-screen="servers"]').count(), 1, 'the returning user is not shown the first run');
    broken = false;
    await failed.locator('[data-action="reload"]').click();
    await row(page, ALPHA).waitFor();
    assert.equal(await failed.count(), 0);
    await view.finish();
  });

  test('saved servers: the start shows their list, settings one step away; leaving a server shows it again; "Add a server" goes to the connect step', async () => {
    const view = await openMain({ answers: { servers_list: [ALPHA] } });
    const { page, backend } = view;
    await page.locator('[data-screen="servers"] li[data-server]').waitFor();
    assert.equal(await page.locator('[data-screen="welcome"]').count(), 0);
    await page.locator('[data-screen="servers"] [data-action="settings"]').click();
    await page.locator('[data-screen="welcome"]').waitFor();
    await backend.listening('server-left');
    await backend.emit('server-left');
    const screen = page.locator('[data-screen="servers"]');
    await screen.waitFor();
    assert.equal(await screen.locator('h1').innerText(), 'Ваши серверы');
    await row(page, ALPHA).waitFor();
    await screen.locator('[data-action="add"]').click();
    await page.locator('[data-screen="connect"]').waitFor();
    await view.finish();
  });
});

describe('pointing at a server', BOUND, () => {
  test('its window is asked for at once, another row once the pointer rests there, none when the pointer leaves the list; the focus counts too', async () => {
    const view = await openMain({ answers: { servers_list: [ALPHA, BETA], server_prepare: null } });
    const { page, backend } = view;
    await row(page, BETA).waitFor();
    const asked = () => commands(backend, 'server_prepare').map((c) => c.args.serverId);
    const askedBecomes = async (ids) => {
      for (let i = 0; i < 100 && JSON.stringify(asked()) !== JSON.stringify(ids); i++) await page.waitForTimeout(20);
      assert.deepEqual(asked(), ids);
    };
    await page.mouse.move(1, 1);
    await row(page, ALPHA).locator('.wisp-row__title').hover();
    await askedBecomes([ALPHA.id]);
    await row(page, ALPHA).locator('.wisp-row__lead').hover();
    await row(page, BETA).hover();
    await askedBecomes([ALPHA.id, BETA.id]);
    await page.mouse.move(1, 1);
    await askedBecomes([ALPHA.id, BETA.id, null]);
    await row(page, ALPHA).locator('.wisp-row__main').focus();
    await askedBecomes([ALPHA.id, BETA.id, null, ALPHA.id]);
  });
});

describe('access lost', BOUND, () => {
  // The agent refuses this computer's token (access was recovered from
  // another computer): the list says so, and its restore action opens the
  // sign-in form filled in for that server; a reinstalled server that no
  // longer takes the device key says that, with the same ways out.
  for (const [name, error, text, shot] of [
    ['token refused', { code: 'SERVER_TOKEN_REJECTED', message: 'агент не принял ключ этого устройства' }, /Агент не принял доступ этого устройства/, 'access-revoked'],
    ['key refused', { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' }, /Сервер больше не знает этот компьютер/, 'access-unknown-device'],
  ]) {
    test(`${name}: the truth with the restore by password and the removal; restore fills the sign-in form`, async () => {
      mkdirSync(shots, { recursive: true });
      const view = await openMain({ answers: { servers_list: [ALPHA, BETA] }, script: (b) => b.reject('server_open', error) });
      const { page } = view;
      await row(page, BETA).locator('.wisp-row__main').click();
      const notice = page.locator('[data-screen="servers"] .twk-servers__access-lost');
      await notice.waitFor();
      assert.match(await notice.innerText(), text);
      assert.equal(await notice.getAttribute('role'), 'alert');
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await page.evaluate(() => document.activeElement?.blur());
        await settled(page);
        await page.screenshot({ path: `${shots}/${shot}-${width}.png` });
      }
      await notice.locator('[data-action="forget-lost"]').click();
      await page.locator('dialog[open]').waitFor();
      await page.locator('dialog[open] [data-action="cancel"]').click();
      await page.waitForFunction(() => !document.querySelector('dialog[open]'));
      await notice.locator('[data-action="restore-access"]').click();
      const connect = page.locator('[data-screen="connect"]');
      await connect.waitFor();
      assert.equal(await connect.locator('[name="host"]').inputValue(), '2001:db8::7');
      assert.equal(await connect.locator('[name="port"]').inputValue(), '2222');
      assert.equal(await connect.locator('[name="user"]').inputValue(), 'ops');
      await view.finish();
    });
  }
});

describe('restore at start', BOUND, () => {
  test('a changed host key: the servers screen with both fingerprints; trusting the new key opens the server', async () => {
    let opens = 0;
    const view = await openMain({
      answers: {
        servers_list: [BETA],
        server_active: BETA.id,
        ssh_probe_host: { hostKey: ED25519, status: { kind: 'changed', previous: 'SHA256:previousPreviousPreviousPreviousPrevious0' } },
        ssh_trust_host: null,
      },
      script: (backend) =>
        backend.answer('server_open', () => {
          opens += 1;
          if (opens === 1) throw { code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился: ожидался SHA256:a, получен SHA256:b' };
          return { url: null };
        }),
    });
    const { page, backend } = view;
    const screen = page.locator('[data-screen="servers"]');
    await screen.waitFor();
    const warning = screen.locator('[data-screen="key-changed"]');
    await warning.waitFor();
    assert.deepEqual(commands(backend, 'ssh_probe_host').map((c) => c.args), [{ target: BETA.target }]);
    assert.equal(await warning.locator('[data-field="previous"]').innerText(), 'SHA256:previousPreviousPreviousPreviousPrevious0');
    assert.equal(await warning.locator('[data-field="fingerprint"]').innerText(), ED25519.fingerprint);
    await warning.locator('[data-action="trust"]').click();
    await backend.call('server_open', { nth: 2 });
    assert.deepEqual(commands(backend, 'ssh_trust_host').map((c) => c.args), [{ target: BETA.target, hostKey: ED25519 }]);
    await warning.waitFor({ state: 'detached' });
    await view.finish();
  });

  test('a server that is off: the servers screen with the error; the restoring screen showed the IPv6 address first', async () => {
    const view = await openMain({ answers: { servers_list: [BETA], server_active: BETA.id }, script: (b) => b.hold('server_open') });
    const { page, backend } = view;
    const restoring = page.locator('[data-screen="restoring"]');
    await restoring.waitFor();
    assert.equal(await restoring.locator('h1').innerText(), 'Открываем сервер «2001:db8::7»…');
    assert.equal(await restoring.locator('[role="progressbar"]').getAttribute('aria-label'), 'Открываем сервер «2001:db8::7»…');
    const open = await backend.call('server_open');
    await open.reject({ code: 'SSH_UNREACHABLE', message: 'сервер недоступен: connection refused' });
    const alert = page.locator('[data-screen="servers"] [role="alert"]');
    await alert.waitFor();
    assert.match(await alert.innerText(), /Сервер не отвечает/);
    await view.finish();
  });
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
    }
    await view.finish();
  });
});

describe('screenshots', BOUND, () => {
  test('list, servers screen with a changed key, restoring, dock: light and dark, 360 and 1100 px', async () => {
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
          ssh_probe_host: { hostKey: ED25519, status: { kind: 'changed', previous: 'SHA256:7b1hV8kWm3QpR0t9YzA2sDfGh4JkLmNoPqRsTuVwXy0' } },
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
      await open.reject({ code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился' });
      await page.locator('[data-screen="key-changed"]').waitFor();
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await page.evaluate(() => document.activeElement?.blur());
        await settled(page);
        await page.screenshot({ path: `${shots}/servers-key-changed-${colorScheme}-${width}.png` });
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
      // The settings from the tray: the welcome step with the same list.
      await page.evaluate(() => window.dispatchEvent(new Event('tarnwick:open-settings')));
      await page.locator('[data-screen="welcome"] .twk-servers').waitFor();
      for (const width of [1100, 360]) {
        await page.setViewportSize({ width, height: 760 });
        await page.locator('[data-screen="welcome"] .twk-servers').scrollIntoViewIfNeeded();
        await page.evaluate(() => document.activeElement?.blur());
        await settled(page);
        await page.screenshot({ path: `${shots}/welcome-list-${colorScheme}-${width}.png` });
      }
      await view.finish();
    }
  });
});
