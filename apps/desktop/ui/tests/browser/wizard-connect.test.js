// The add-server wizard's connect and host-key steps in chromium over the
// fake backend: the form check, pasting into the fields, the probe,
// trust-and-connect with its retry and in-flight guard, Back with and
// without a session, key-file browsing, error notices and server texts shown
// as text. Saves screenshots of both
// screens (light and dark, wide and narrow) under TWK_SCREENSHOTS_DIR.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { callsOf, openMainPage } from '../support/main-page.js';
import { BOUND, ED25519 } from '../support/wizard-fixtures.js';
import { startHarness } from './harness.js';

const shots = resolve(process.env.TWK_SCREENSHOTS_DIR ?? resolve(import.meta.dirname, '../../../../../build/screenshots/wizard'));

const probeOf = (kind, extra = {}, hostKey = ED25519) => ({ hostKey, status: { kind, ...extra } });
const HOSTILE = '<img src=x onerror="console.error(\'ran\')">';

let harness;
before(async () => {
  harness = await startHarness();
}, BOUND);
after(() => harness?.close());

const commands = callsOf;
const settle = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
const text = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();
const openMain = (options = {}) => openMainPage(harness, options);

/** Opens the main page and goes on from the welcome step to the connect step. */
async function openConnect(options) {
  const view = await openMain(options);
  await view.page.locator('[data-screen="welcome"] [data-action="next"]').click();
  await view.page.locator('[data-screen="connect"]').waitFor();
  return view;
}

const connect = (page) => page.locator('[data-screen="connect"]');
const input = (page, name) => connect(page).locator(`input[name="${name}"]`);

async function fillForm(page, values) {
  for (const [name, value] of Object.entries(values)) {
    if (name === 'method') await connect(page).locator(`[data-field="method"] [data-value="${value}"]`).click();
    else await input(page, name).fill(value);
  }
}

/** The field errors shown under the fields, by field name. */
const fieldErrors = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('[data-screen="connect"] .wisp-field[data-state="error"]')].map((field) => [
        field.querySelector('input').name,
        field.querySelector('.wisp-field__error').textContent,
      ]),
    ),
  );

/** Fills the form, submits it and waits until the fingerprint step shows. */
async function probeTo(view, probe, values = { host: 'example.org', password: 'secret' }) {
  view.backend.answer('ssh_probe_host', probe);
  await fillForm(view.page, values);
  await connect(view.page).locator('[data-action="next"]').click();
  await view.page.locator('[data-screen="fingerprint"]').waitFor();
}

const fingerprint = (page) => page.locator('[data-screen="fingerprint"]');

async function stepFrame(page) {
  return page.evaluate(() => ({
    label: document.querySelector('.wisp-stepper__steps').getAttribute('aria-label'),
    counter: document.querySelector('.wisp-stepper__counter').textContent,
    current: [...document.querySelectorAll('.wisp-stepper__step')].findIndex((s) => s.getAttribute('aria-current') === 'step'),
  }));
}

describe('connect step', BOUND, () => {
  test('defaults; every failing field at once; nothing sent; a later submit replaces the errors', async () => {
    const view = await openConnect();
    const { page, backend } = view;
    assert.deepEqual(
      await Promise.all(['host', 'port', 'user', 'password'].map((name) => input(page, name).inputValue())),
      ['', '22', 'root', ''],
    );
    assert.equal(await connect(page).locator('[data-value="password"]').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await stepFrame(page), { label: 'Шаг 2 из 5', counter: '2 / 5 · Подключение', current: 1 });

    await fillForm(page, { host: 'exa mple.org', port: '22.5', user: '   ' });
    await page.keyboard.press('Enter');
    assert.deepEqual(await fieldErrors(page), {
      host: 'Укажите IP-адрес или домен',
      port: 'Порт — число от 1 до 65535',
      user: 'Укажите пользователя',
      password: 'Введите пароль',
    });
    // The first failing field takes the focus; editing does not clear its message.
    assert.equal(await page.evaluate(() => document.activeElement.name), 'host');
    await fillForm(page, { host: 'example.org' });
    assert.equal((await fieldErrors(page)).host, 'Укажите IP-адрес или домен');

    for (const port of ['', '0', '65536']) {
      await fillForm(page, { port });
      await connect(page).locator('[data-action="next"]').click();
      assert.deepEqual(Object.keys(await fieldErrors(page)).sort(), ['password', 'port', 'user']);
    }
    assert.equal(commands(backend, 'ssh_probe_host').length, 0);

    // Spaces around host, port and user are dropped; the password of spaces is sent as typed.
    backend.hold('ssh_probe_host');
    await fillForm(page, { host: '  Example.org ', port: ' 443 ', user: ' admin ', password: '  ' });
    await connect(page).locator('[data-action="next"]').click();
    const probe = await backend.call('ssh_probe_host');
    assert.deepEqual(probe.args, { target: { host: 'Example.org', port: 443, user: 'admin' } });
    assert.deepEqual(await fieldErrors(page), {});
    // Busy: the forward button says so and waits, Back is disabled, and
    // nothing cancels the probe.
    const next = connect(page).locator('[data-action="next"]');
    assert.equal(await next.innerText(), 'Подключаемся…');
    assert.equal(await next.isDisabled(), true);
    assert.equal(await connect(page).locator('[data-action="back"]').isDisabled(), true);
    assert.equal(await connect(page).locator('[data-action="cancel"]').count(), 0);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    probe.resolve(probeOf('new'));
    await fingerprint(page).waitFor();
    assert.equal(commands(backend, 'ssh_probe_host').length, 1);
    await view.finish();
  });

  // The port is the script's own number conversion; the number is sent.
  test('22.0, 0x16 and 1e3 pass as ports and go out as numbers', async () => {
    const view = await openConnect({ script: (backend) => backend.reject('ssh_probe_host', { code: 'SSH_UNREACHABLE', message: 'сервер недоступен: refused' }) });
    const { page, backend } = view;
    await fillForm(page, { host: 'example.org', password: 'pw' });
    for (const port of ['22.0', '0x16', '1e3']) {
      await fillForm(page, { port });
      await connect(page).locator('[data-action="next"]').click();
      await backend.until(() => commands(backend, 'ssh_probe_host').length === ['22.0', '0x16', '1e3'].indexOf(port) + 1, `the probe for ${port}`);
      assert.deepEqual(await fieldErrors(page), {}, port);
      await connect(page).locator('.twk-error-notice').waitFor();
    }
    assert.deepEqual(commands(backend, 'ssh_probe_host').map((c) => c.args.target.port), [22, 22, 1000]);
    await view.finish();
  });

  test('SSH_INVALID_TARGET from the backend is the screen\'s notice; the form keeps its values', async () => {
    const view = await openConnect({
      script: (backend) => backend.reject('ssh_probe_host', { code: 'SSH_INVALID_TARGET', message: 'неверное поле подключения: host' }),
    });
    const { page, backend } = view;
    await fillForm(page, { host: 'my_server', password: 'pw' });
    await connect(page).locator('[data-action="next"]').click();
    const notice = connect(page).locator('.twk-error-notice');
    await notice.waitFor();
    assert.equal(await text(notice.locator('.twk-error-notice__text')), 'Проверьте адрес сервера, порт и имя пользователя.');
    assert.equal(await notice.locator('details').getAttribute('open'), null);
    await notice.locator('summary').click();
    assert.equal(await notice.locator('code').innerText(), 'SSH_INVALID_TARGET: неверное поле подключения: host');
    assert.deepEqual(await fieldErrors(page), {});
    assert.deepEqual(commands(backend, 'ssh_probe_host')[0].args.target, { host: 'my_server', port: 22, user: 'root' });
    assert.deepEqual([await input(page, 'host').inputValue(), await input(page, 'password').inputValue()], ['my_server', 'pw']);
    assert.equal(await connect(page).locator('[data-action="next"]').isDisabled(), false);
    await view.finish();
  });

  // Pasting puts the pasted text in the field, as it came: a plain address
  // into the empty field stays there when the password is typed after it, and
  // "user@host:port" is neither split nor refused here (the backend's check
  // answers it).
  for (const [language, missing, refused] of [
    ['ru', 'Укажите IP-адрес или домен', 'Проверьте адрес сервера, порт и имя пользователя.'],
    ['en', 'Enter an IP address or domain', 'Check the server address, port and user name.'],
  ]) {
    test(`a pasted address stays in the field as pasted (${language})`, async () => {
      const view = await openConnect({
        storage: { 'twk.language': language },
        script: (backend) => backend.hold('ssh_probe_host'),
      });
      const { page, backend, context } = view;
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
      const paste = async (name, value) => {
        await page.evaluate((value) => navigator.clipboard.writeText(value), value);
        await input(page, name).focus();
        await page.keyboard.press('ControlOrMeta+V');
      };
      await connect(page).locator('[data-action="next"]').click();
      assert.equal((await fieldErrors(page)).host, missing);
      await paste('host', '203.0.113.9');
      assert.equal(await input(page, 'host').inputValue(), '203.0.113.9');
      await input(page, 'password').pressSequentially('pw');
      assert.deepEqual([await input(page, 'host').inputValue(), await input(page, 'password').inputValue()], ['203.0.113.9', 'pw']);
      await connect(page).locator('[data-action="next"]').click();
      const first = await backend.call('ssh_probe_host');
      assert.deepEqual(first.args, { target: { host: '203.0.113.9', port: 22, user: 'root' } });
      assert.deepEqual(await fieldErrors(page), {});
      first.reject({ code: 'SSH_UNREACHABLE', message: 'сервер недоступен: refused' });
      await connect(page).locator('.twk-error-notice').waitFor();

      await input(page, 'host').fill('');
      await paste('host', 'deploy@203.0.113.9:2201');
      assert.deepEqual(
        await Promise.all(['host', 'port', 'user'].map((name) => input(page, name).inputValue())),
        ['deploy@203.0.113.9:2201', '22', 'root'],
      );
      await connect(page).locator('[data-action="next"]').click();
      const second = await backend.call('ssh_probe_host', { nth: 2 });
      assert.deepEqual(second.args, { target: { host: 'deploy@203.0.113.9:2201', port: 22, user: 'root' } });
      second.reject({ code: 'SSH_INVALID_TARGET', message: 'неверное поле подключения: host' });
      await page.waitForFunction(
        (refused) => document.querySelector('[data-screen="connect"] .twk-error-notice__text')?.textContent === refused,
        refused,
      );
      assert.deepEqual(await fieldErrors(page), {});
      await view.finish();
    });
  }

  // One step per press: the second click of a double click lands on the
  // next step's button in the same place and does nothing there. Escape
  // moves no step.
  test('a double click is one step; Escape moves nothing', async () => {
    const view = await openMain({ script: (backend) => backend.answer('ssh_disconnect', null) });
    const { page, backend } = view;
    await page.locator('[data-screen="welcome"] [data-action="next"]').dblclick();
    await connect(page).waitFor();
    await settle(page);
    assert.deepEqual(await fieldErrors(page), {});
    await page.keyboard.press('Escape');
    await settle(page);
    assert.equal(await connect(page).count(), 1, 'Escape keeps the typed form');
    await probeTo(view, probeOf('new'), { host: 'example.org', password: 'pw' });
    await page.keyboard.press('Escape');
    await settle(page);
    assert.equal(await fingerprint(page).count(), 1, 'Escape keeps the host-key step');
    await fingerprint(page).locator('[data-action="back"]').dblclick();
    await connect(page).waitFor();
    await settle(page);
    assert.equal(await connect(page).count(), 1, 'one step back, not two');
    assert.equal(await input(page, 'password').inputValue(), 'pw');
    assert.equal(commands(backend, 'ssh_probe_host').length, 1);
    await view.finish();
  });

  test('key method: Browse through the file dialog, a cancel keeps the path; only the chosen method is sent', async () => {
    const view = await openConnect({ script: (backend) => backend.answer('plugin:dialog|open', null) });
    const { page, backend } = view;
    await fillForm(page, { host: 'example.org', password: 'typed-password', method: 'key' });
    assert.equal(await input(page, 'password').count(), 0);
    await connect(page).locator('[data-action="next"]').click();
    assert.deepEqual(await fieldErrors(page), { keyPath: 'Укажите файл ключа' });

    await input(page, 'keyPath').fill('/home/me/.ssh/id_typed');
    await connect(page).locator('[data-action="browse"]').click();
    assert.deepEqual((await backend.call('plugin:dialog|open')).args, { options: { multiple: false, directory: false } });
    await page.waitForTimeout(50);
    assert.equal(await input(page, 'keyPath').inputValue(), '/home/me/.ssh/id_typed');

    backend.answer('plugin:dialog|open', '/home/me/.ssh/id_ed25519');
    await connect(page).locator('[data-action="browse"]').click();
    await page.waitForFunction(() => document.querySelector('input[name="keyPath"]').value === '/home/me/.ssh/id_ed25519');

    // Switching back and forth keeps both methods' values.
    await fillForm(page, { method: 'password' });
    assert.equal(await input(page, 'password').inputValue(), 'typed-password');
    await fillForm(page, { method: 'key' });
    assert.equal(await input(page, 'keyPath').inputValue(), '/home/me/.ssh/id_ed25519');

    backend.hold('ssh_probe_host');
    await connect(page).locator('[data-action="next"]').click();
    (await backend.call('ssh_probe_host')).resolve(probeOf('new'));
    await fingerprint(page).waitFor();
    // The key file is the backend's to read, at sign-in.
    assert.equal(commands(backend, 'ssh_check_key_file').length, 0);
    backend.hold('ssh_connect').answer('ssh_trust_host', null);
    await fingerprint(page).locator('[data-action="trust"]').click();
    assert.deepEqual((await backend.call('ssh_connect')).args.auth, { method: 'key', path: '/home/me/.ssh/id_ed25519', passphrase: null });

    // A failed probe's notice stays while the file dialog opens and
    // answers; a file dialog that cannot open says so in its place.
    const again = await openConnect({
      script: (b) => b.reject('ssh_probe_host', { code: 'SSH_UNREACHABLE', message: 'connect timed out' }).answer('plugin:dialog|open', null),
    });
    const notice = connect(again.page).locator('.twk-error-notice__text');
    await fillForm(again.page, { host: 'example.org', method: 'key' });
    await input(again.page, 'keyPath').fill('/kept');
    await connect(again.page).locator('[data-action="next"]').click();
    await notice.waitFor();
    const unreachable = 'Сервер не отвечает. Проверьте IP-адрес и порт и что сервер включён.';
    assert.equal(await text(notice), unreachable);
    await connect(again.page).locator('[data-action="browse"]').click();
    await again.backend.until(() => commands(again.backend, 'plugin:dialog|open').length === 1, 'the file dialog');
    await settle(again.page);
    assert.deepEqual(await notice.allInnerTexts(), [unreachable]);
    again.backend.reject('plugin:dialog|open', 'dialog refused');
    await connect(again.page).locator('[data-action="browse"]').click();
    await again.page.waitForFunction((said) => {
      const shown = document.querySelector('[data-screen="connect"] .twk-error-notice__text')?.textContent;
      return shown && shown !== said;
    }, unreachable);
    assert.equal(await connect(again.page).locator('.twk-error-notice').count(), 1);
    assert.match(await connect(again.page).locator('.twk-error-notice__code').textContent(), /dialog refused/);
    assert.equal(await input(again.page, 'keyPath').inputValue(), '/kept');
    await again.finish();
    await view.finish();
  });
});

describe('fingerprint step', BOUND, () => {
  test('a new key: no warning, trust once even when pressed twice, then the checks; Back from the checks disconnects without waiting', async () => {
    const view = await openConnect({ script: (backend) => backend.answer('ssh_trust_host', null).hold('ssh_connect').hold('ssh_disconnect') });
    const { page, backend } = view;
    await probeTo(view, probeOf('new'), { host: 'example.org', password: ' secret ' });
    assert.deepEqual(await stepFrame(page), { label: 'Шаг 3 из 5', counter: '3 / 5 · Отпечаток сервера', current: 2 });
    assert.equal(await fingerprint(page).locator('.wisp-callout--danger').count(), 0);
    assert.equal(await fingerprint(page).locator('[data-field="fingerprint"]').innerText(), ED25519.fingerprint);
    assert.equal(await fingerprint(page).locator('.twk-fingerprint__label').innerText(), 'Отпечаток ключа сервера · ssh-ed25519');
    assert.equal(await fingerprint(page).locator('[data-field="command"]').innerText(), 'ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub');
    const trust = fingerprint(page).locator('[data-action="trust"]');
    assert.equal(await trust.innerText(), 'Доверять и продолжить');
    assert.equal(await trust.getAttribute('data-variant'), 'primary');

    // Two presses before the page re-renders: one request.
    await trust.evaluate((button) => {
      button.click();
      button.click();
    });
    const login = await backend.call('ssh_connect');
    assert.deepEqual(commands(backend, 'ssh_trust_host').map((c) => c.args), [
      { target: { host: 'example.org', port: 22, user: 'root' }, hostKey: ED25519 },
    ]);
    assert.deepEqual(login.args, { target: { host: 'example.org', port: 22, user: 'root' }, auth: { method: 'password', password: ' secret ' } });
    assert.equal(await trust.innerText(), 'Входим на сервер…');
    assert.equal(await trust.isDisabled(), true);
    assert.equal(await fingerprint(page).locator('[data-action="back"]').isDisabled(), true);
    assert.equal(await fingerprint(page).locator('[data-action="cancel"]').count(), 0);
    await page.waitForTimeout(30);
    assert.equal(commands(backend, 'ssh_connect').length, 1);
    login.resolve('ssh-1');
    await page.locator('[data-screen="preflight"]').waitFor();
    assert.deepEqual(await stepFrame(page), { label: 'Шаг 4 из 5', counter: '4 / 5 · Проверка сервера', current: 3 });

    // Back from the checks: the connect form at once, password emptied, while
    // the disconnect is still unanswered.
    await page.locator('[data-screen="preflight"] [data-action="back"]').click();
    await connect(page).waitFor();
    assert.deepEqual((await backend.call('ssh_disconnect')).args, { sessionId: 'ssh-1' });
    assert.deepEqual([await input(page, 'host').inputValue(), await input(page, 'password').inputValue()], ['example.org', '']);
    (await backend.call('ssh_disconnect')).reject({ code: 'SSH_SESSION_NOT_FOUND', message: 'сессия не найдена или закрыта' });
    await page.waitForTimeout(30);
    assert.equal(await connect(page).locator('.twk-error-notice').count(), 0);
    await view.finish();
  });

  test('a known key passes by itself; a failed connection shows its error and Trust retries the login without a trust call', async () => {
    const view = await openConnect({ script: (backend) => backend.hold('ssh_connect') });
    const { page, backend } = view;
    await probeTo(view, probeOf('known'));
    const first = await backend.call('ssh_connect');
    const trust = fingerprint(page).locator('[data-action="trust"]');
    assert.equal(await trust.innerText(), 'Входим на сервер…');
    assert.equal(await trust.isDisabled(), true);
    assert.equal(await fingerprint(page).locator('[data-action="back"]').isDisabled(), true);
    first.reject({ code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' });
    const notice = fingerprint(page).locator('.twk-error-notice');
    await notice.waitFor();
    assert.match(await notice.innerText(), /Сервер не ответил вовремя/);
    assert.equal(await trust.innerText(), 'Доверять и продолжить');

    await trust.click();
    const second = await backend.call('ssh_connect', { nth: 2 });
    assert.equal(await notice.count(), 0);
    second.resolve('ssh-2');
    await page.locator('[data-screen="preflight"]').waitFor();
    assert.equal(commands(backend, 'ssh_trust_host').length, 0);
    await view.finish();
  });

  test('a new key whose login fails: Trust stores the key again, then signs in', async () => {
    const view = await openConnect({
      script: (backend) => backend.answer('ssh_trust_host', null).reject('ssh_connect', { code: 'SSH_UNREACHABLE', message: 'сервер недоступен: No route to host' }),
    });
    const { page, backend } = view;
    await probeTo(view, probeOf('new'));
    const trust = fingerprint(page).locator('[data-action="trust"]');
    await trust.click();
    await fingerprint(page).locator('.twk-error-notice').waitFor();
    backend.answer('ssh_connect', 'ssh-3');
    await trust.click();
    await page.locator('[data-screen="preflight"]').waitFor();
    // The login's calls; the checks step runs its own once it shows.
    assert.deepEqual(
      backend.calls.map((c) => c.command).filter((c) => c.startsWith('ssh_') && c !== 'ssh_run_preflight'),
      ['ssh_probe_host', 'ssh_trust_host', 'ssh_connect', 'ssh_trust_host', 'ssh_connect'],
    );
    await view.finish();
  });

  test('a changed key: the warning with the previous fingerprint, the danger button replaces the key, then the login', async () => {
    const previous = 'SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldold0';
    const presented = { algorithm: 'ecdsa-sha2-nistp384', fingerprint: 'SHA256:newnewnewnewnewnewnewnewnewnewnewnewnewnew0' };
    const view = await openConnect({ script: (backend) => backend.answer('ssh_trust_host', null).answer('ssh_connect', 'ssh-4') });
    const { page, backend } = view;
    await probeTo(view, probeOf('changed', { previous }, presented));
    const warning = fingerprint(page).locator('.wisp-callout--danger[role="alert"]');
    assert.equal(await warning.locator('.wisp-callout__title').innerText(), 'Ключ сервера изменился');
    assert.equal(await warning.locator('.twk-fingerprint__previous').innerText(), `Прежний отпечаток: ${previous}`);
    assert.equal(await fingerprint(page).locator('[data-field="command"]').innerText(), 'ssh-keygen -lf /etc/ssh/ssh_host_ecdsa_key.pub');
    const trust = fingerprint(page).locator('[data-action="trust"]');
    assert.equal(await trust.innerText(), 'Сервер переустановлен, доверять новому ключу');
    assert.equal(await trust.getAttribute('data-variant'), 'danger');
    await trust.click();
    await page.locator('[data-screen="preflight"]').waitFor();
    assert.deepEqual(commands(backend, 'ssh_trust_host')[0].args.hostKey, presented);
    const order = backend.calls.map((c) => c.command).filter((c) => c === 'ssh_trust_host' || c === 'ssh_connect');
    assert.deepEqual(order, ['ssh_trust_host', 'ssh_connect']);
    await view.finish();
  });

  test('Back from the fingerprint step keeps the typed password; an earlier error is gone with a new probe', async () => {
    const view = await openConnect({
      script: (backend) => backend.answer('ssh_trust_host', null).reject('ssh_connect', { code: 'SSH_TIMEOUT', message: 'нет' }),
    });
    const { page, backend } = view;
    await probeTo(view, probeOf('new'), { host: 'example.org', password: 'typed secret' });
    await fingerprint(page).locator('[data-action="trust"]').click();
    await fingerprint(page).locator('.twk-error-notice').waitFor();
    await fingerprint(page).locator('[data-action="back"]').click();
    await connect(page).waitFor();
    assert.equal(await input(page, 'password').inputValue(), 'typed secret');
    assert.deepEqual(await stepFrame(page), { label: 'Шаг 2 из 5', counter: '2 / 5 · Подключение', current: 1 });
    await connect(page).locator('[data-action="next"]').click();
    await fingerprint(page).waitFor();
    assert.equal(await fingerprint(page).locator('.twk-error-notice').count(), 0);
    assert.equal(commands(backend, 'ssh_disconnect').length, 0);
    await view.finish();
  });

  test('copy: the check mark and "Скопировано" for a while, then the copy icon again', async () => {
    const view = await openConnect();
    const { page, context } = view;
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
    await probeTo(view, probeOf('new'));
    const copy = fingerprint(page).locator('[data-action="copy"]');
    assert.equal(await copy.getAttribute('aria-label'), 'Копировать');
    await copy.click();
    await page.waitForFunction(() => document.querySelector('[data-action="copy"]').getAttribute('aria-label') === 'Скопировано');
    assert.equal(await copy.locator('[data-icon]').getAttribute('data-icon'), 'check');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ED25519.fingerprint);
    await page.waitForFunction(() => document.querySelector('[data-action="copy"]').getAttribute('aria-label') === 'Копировать', null, {
      timeout: 5000,
    });
    assert.equal(await copy.locator('[data-icon]').getAttribute('data-icon'), 'copy');
    await view.finish();
  });

  test('texts from the server are shown as text, never as markup', async () => {
    const view = await openConnect({
      script: (backend) => backend.answer('ssh_trust_host', null).reject('ssh_connect', { code: 'SSH_PROTOCOL', message: `ошибка SSH: ${HOSTILE}` }),
    });
    const { page } = view;
    await probeTo(view, probeOf('changed', { previous: HOSTILE }, { algorithm: HOSTILE, fingerprint: HOSTILE }));
    await fingerprint(page).locator('[data-action="trust"]').click();
    const notice = fingerprint(page).locator('.twk-error-notice');
    await notice.waitFor();
    await notice.locator('summary').click();
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await fingerprint(page).locator('[data-field="fingerprint"]').innerText(), HOSTILE);
    assert.equal(await fingerprint(page).locator('[data-field="previous"]').innerText(), HOSTILE);
    assert.equal(await fingerprint(page).locator('.twk-fingerprint__label').innerText(), `Отпечаток ключа сервера · ${HOSTILE}`);
    assert.equal(await fingerprint(page).locator('[data-field="command"]').innerText(), 'ssh-keygen -lf /etc/ssh/ssh_host_*_key.pub');
    assert.equal(await notice.locator('code').innerText(), `SSH_PROTOCOL: ошибка SSH: ${HOSTILE}`);
    await view.finish();
  });

  test('English texts of both steps', async () => {
    const view = await openConnect({ storage: { 'twk.language': 'en' } });
    const { page } = view;
    await connect(page).locator('[data-action="next"]').click();
    assert.deepEqual(await fieldErrors(page), { host: 'Enter an IP address or domain', password: 'Enter the password' });
    await probeTo(view, probeOf('changed', { previous: 'SHA256:old' }));
    assert.deepEqual(await stepFrame(page), { label: 'Step 3 of 5', counter: '3 / 5 · Server fingerprint', current: 2 });
    assert.equal(await fingerprint(page).locator('[data-action="trust"]').innerText(), 'Server was reinstalled, trust the new key');
    assert.equal(await fingerprint(page).locator('[data-action="back"]').innerText(), 'Back');
    await view.finish();
  });
});

describe('error roads', BOUND, () => {
  // A refused sign-in, a key file the backend could not read: the host-key
  // step stays with the error (the code and the message as sent in the
  // details), the form's values untouched; Trust signs in again.
  const REFUSED = [
    ['a wrong password', { method: 'password' }, { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' }, /Сервер не принял логин, пароль или ключ/],
    ['a key the server refused', { method: 'key', keyPath: '~/.ssh/id_ed25519' }, { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' }, /Сервер не принял логин, пароль или ключ/],
    ['a key file that is not there', { method: 'key', keyPath: '~/.ssh/no_such_key' }, { code: 'SSH_KEY_FILE', message: 'не удалось прочитать ключ: No such file or directory' }, /Не удалось прочитать ключ\. Проверьте путь и парольную фразу\. Поддерживаются ключи Ed25519 и ECDSA\./],
  ];
  for (const [name, values, error, text] of REFUSED) {
    test(`${name}: the host-key step keeps the error, Trust signs in again`, async () => {
      const view = await openConnect({ script: (backend) => backend.answer('ssh_trust_host', null).reject('ssh_connect', error) });
      const { page, backend } = view;
      await probeTo(view, probeOf('new'), { host: 'example.org', password: 'wrong one', ...values });
      const trust = fingerprint(page).locator('[data-action="trust"]');
      await trust.click();
      const notice = fingerprint(page).locator('.twk-error-notice');
      await notice.waitFor();
      assert.match(await notice.innerText(), text);
      await notice.locator('summary').click();
      assert.equal(await notice.locator('code').innerText(), `${error.code}: ${error.message}`);
      assert.equal(await trust.innerText(), 'Доверять и продолжить');
      assert.equal(await fingerprint(page).locator('[data-action="back"]').isDisabled(), false);
      backend.answer('ssh_connect', 'ssh-2');
      await trust.click();
      await page.locator('[data-screen="preflight"]').waitFor();
      assert.equal(commands(backend, 'ssh_connect').length, 2);
      assert.equal(commands(backend, 'ssh_check_key_file').length, 0);
      await view.finish();
    });
  }

  test('a form check failure after a server error sends nothing; the next probe replaces the notice', async () => {
    const view = await openConnect({ script: (backend) => backend.reject('ssh_probe_host', { code: 'SSH_UNREACHABLE', message: 'сервер недоступен: Host not found' }) });
    const { page, backend } = view;
    await fillForm(page, { host: 'exampel.org', password: 'pw' });
    await connect(page).locator('[data-action="next"]').click();
    const notice = connect(page).locator('.twk-error-notice');
    await notice.waitFor();
    assert.match(await notice.innerText(), /Сервер не отвечает/);
    await fillForm(page, { host: '' });
    await connect(page).locator('[data-action="next"]').click();
    assert.deepEqual(await fieldErrors(page), { host: 'Укажите IP-адрес или домен' });
    assert.equal(commands(backend, 'ssh_probe_host').length, 1);
    backend.hold('ssh_probe_host');
    await fillForm(page, { host: 'example.org' });
    await connect(page).locator('[data-action="next"]').click();
    await backend.call('ssh_probe_host', { nth: 2 });
    assert.equal(await notice.count(), 0);
    await view.finish();
  });
});

describe('screenshots', BOUND, () => {
  test('connect and fingerprint, light and dark, wide and narrow', async () => {
    mkdirSync(shots, { recursive: true });
    for (const colorScheme of ['light', 'dark']) {
      const view = await openConnect({
        colorScheme,
        script: (backend) => backend.reject('ssh_connect', { code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' }).answer('ssh_trust_host', null),
      });
      const { page } = view;
      for (const [width, height] of [
        [1100, 760],
        [360, 760],
      ]) {
        await page.setViewportSize({ width, height });
        if (await connect(page).count()) {
          await fillForm(page, { host: 'exa mple', port: '0' });
          await connect(page).locator('[data-action="next"]').click();
          await page.evaluate(() => document.activeElement.blur());
          await page.screenshot({ path: `${shots}/connect-errors-${colorScheme}-${width}.png` });
          await fillForm(page, { method: 'key' });
          await page.screenshot({ path: `${shots}/connect-key-${colorScheme}-${width}.png` });
          // The whole form at once: the card scrolls inside the window.
          await page.setViewportSize({ width, height: 1400 });
          await page.screenshot({ path: `${shots}/connect-key-${colorScheme}-${width}-whole.png` });
          await page.setViewportSize({ width, height });
          await fillForm(page, { method: 'password' });
        }
      }
      await page.setViewportSize({ width: 1100, height: 760 });
      await probeTo(view, probeOf('changed', { previous: 'SHA256:7b1hV8kWm3QpR0t9YzA2sDfGh4JkLmNoPqRsTuVwXy0' }), {
        host: '203.0.113.7',
        port: '22',
        password: 'secret',
      });
      await fingerprint(page).locator('[data-action="trust"]').click();
      await fingerprint(page).locator('.twk-error-notice').waitFor();
      for (const [width, height] of [
        [1100, 760],
        [360, 760],
      ]) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => document.activeElement.blur());
        await page.screenshot({ path: `${shots}/fingerprint-changed-${colorScheme}-${width}.png` });
        await page.setViewportSize({ width, height: 1400 });
        await page.screenshot({ path: `${shots}/fingerprint-changed-${colorScheme}-${width}-whole.png` });
      }
      await view.finish();
    }
  });
});
