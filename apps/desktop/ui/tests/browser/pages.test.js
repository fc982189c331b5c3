// The built pages in chromium under the program's content security policy.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { answerMainPageStart } from '../support/main-page.js';
import { pagesDir, startHarness } from './harness.js';

const PAGES = [
  { path: '/index.html', label: 'main', root: '#root', script: answerMainPageStart },
  { path: '/tray-panel.html', label: 'tray-panel', root: '#tray-panel.wisp-tray-panel' },
  {
    path: '/notification-cards.html',
    label: 'kvr-notification-cards',
    root: '#cards',
    script: (backend) => backend.answer('plugin:kvr-notifications|notification_cards_snapshot', { revision: 0, items: [] }),
  },
];

// Bounds every browser test; single waits have their own shorter bounds.
const BOUND = { timeout: 60_000 };

let harness;
before(async () => {
  harness = await startHarness();
}, BOUND);
after(() => harness?.close());

describe('page files', () => {
  for (const { path } of PAGES) {
    test(`${path} loads the boot script first and only script files`, () => {
      const html = readFileSync(`${pagesDir}${path}`, 'utf8');
      const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
      assert.equal(scripts[0], '<script src="/wisp-boot.js" data-storage-prefix="twk">');
      // Nothing is fetched before it: no preload, style sheet or module link.
      const before = html.slice(0, html.indexOf('<script src="/wisp-boot.js"'));
      assert.doesNotMatch(before, /<link\b/, before);
      assert.ok(scripts.slice(1).every((tag) => /type="module"/.test(tag) && /\ssrc="\/assets\//.test(tag)), scripts.join('\n'));
      assert.match(html, /<html lang="ru"/);
      assert.match(html, /<title>Tarnwick<\/title>/);
      assert.doesNotMatch(html, /polyfill|data:/);
    });
  }

  test('the main page asks for its first screen\'s cyrillic faces with the page, the files its styles name', () => {
    const html = readFileSync(`${pagesDir}/index.html`, 'utf8');
    const preloads = [...html.matchAll(/<link rel="preload" as="font" type="font\/woff2" crossorigin href="\/assets\/([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(
      preloads.map((name) => name.replace(/-[\w-]{8}\.woff2$/, '')),
      ['nunito-cyrillic-400-normal', 'nunito-cyrillic-600-normal', 'nunito-cyrillic-800-normal'],
    );
    const styles = [...html.matchAll(/<link rel="stylesheet" crossorigin href="\/assets\/([^"]+)"/g)]
      .map((m) => readFileSync(`${pagesDir}/assets/${m[1]}`, 'utf8'))
      .join('\n');
    for (const name of preloads) assert.ok(styles.includes(`/assets/${name}`), `${name} is not the file the styles name`);
  });

  test('fonts are woff2 files of their own, licences ship beside them, no polyfill', () => {
    const assets = readdirSync(`${pagesDir}/assets`);
    assert.deepEqual(assets.filter((name) => /polyfill/.test(name)), []);
    const faces = assets.filter((name) => name.endsWith('.woff2')).map((name) => name.replace(/-[\w-]{8}\.woff2$/, ''));
    assert.deepEqual(faces.sort(), [
      'ibm-plex-mono-cyrillic-400-normal',
      'ibm-plex-mono-cyrillic-600-normal',
      'ibm-plex-mono-latin-400-normal',
      'ibm-plex-mono-latin-600-normal',
      'nunito-cyrillic-400-normal',
      'nunito-cyrillic-600-normal',
      'nunito-cyrillic-800-normal',
      'nunito-latin-400-normal',
      'nunito-latin-600-normal',
      'nunito-latin-800-normal',
    ]);
    assert.deepEqual(readdirSync(`${pagesDir}/licenses`).sort(), ['ibm-plex-mono.txt', 'nunito.txt']);
  });
});

describe('pages under the policy', BOUND, () => {
  for (const { path, label, root, script } of PAGES) {
    test(`${path} loads without a violation or error, with its fonts`, async () => {
      const view = await harness.open(path, { label, script });
      const { page } = view;
      assert.equal(await page.locator(root).count(), 1);
      assert.equal(await page.title(), 'Tarnwick');
      assert.equal(await page.getAttribute('html', 'data-brand'), 'toffee');
      const loaded = await page.evaluate(async () => {
        const faces = ['400 1em Nunito', '600 1em Nunito', '800 1em Nunito', '400 1em "IBM Plex Mono"', '600 1em "IBM Plex Mono"'];
        const results = await Promise.all(faces.map((face) => document.fonts.load(face, 'Aa Яя')));
        return results.map((found) => found.length);
      });
      assert.deepEqual(loaded, [2, 2, 2, 2, 2]);
      await view.finish();
    });
  }

  test('the stored appearance is on the root element before page scripts run', async () => {
    const view = await harness.open('/tray-panel.html', {
      label: 'tray-panel',
      storage: { 'twk.brand': 'forest', 'twk.theme': 'dark', 'twk.motion': 'reduced' },
    });
    const attributes = await view.page.evaluate(() => {
      const root = document.documentElement;
      return ['data-brand', 'data-theme', 'data-reduce-motion'].map((name) => root.getAttribute(name));
    });
    assert.deepEqual(attributes, ['forest', 'dark', 'true']);
    await view.finish();
  });

  test('the harness catches what the policy refuses', async () => {
    const view = await harness.open('/index.html', { label: 'main', script: answerMainPageStart });
    const reported = view.page.waitForEvent('console', { predicate: (message) => message.type() === 'error' });
    await view.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.ranInline = true';
      document.head.append(script);
    });
    await reported;
    assert.equal(await view.page.evaluate(() => window.ranInline), undefined);
    await assert.rejects(view.finish(), /CSP violation: script-src/);
  });

  // The policy lets frames of any loopback port and the bridge's address
  // through; the page server, the browser's proxy, refuses them and every
  // tunnel, so nothing reaches another server, and the case fails.
  test('nothing leaves the page origin, loopback neither, and the harness catches the attempt', async () => {
    const reached = [];
    const outside = createServer((request, response) => {
      reached.push(request.url);
      response.end('outside');
    });
    await new Promise((done) => outside.listen(0, '127.0.0.1', done));
    const { port } = outside.address();
    try {
      const view = await harness.open('/tray-panel.html', { label: 'tray-panel', script: (backend) => backend.answer('tray_menu', null) });
      const { page } = view;
      await page.evaluate(async (port) => {
        for (const host of ['127.0.0.1', 'localhost']) {
          const frame = document.createElement('iframe');
          frame.src = `http://${host}:${port}/frame`;
          const loaded = new Promise((done) => frame.addEventListener('load', done, { once: true }));
          document.body.append(frame);
          await loaded;
        }
        await fetch('http://ipc.localhost/call', { method: 'POST', body: '{}', mode: 'no-cors' });
      }, port);
      await assert.rejects(page.goto('https://example.org/'), /ERR_TUNNEL_CONNECTION_FAILED/);
      assert.deepEqual(reached, []);
      for (const address of [`http://127.0.0.1:${port}/frame`, `http://localhost:${port}/frame`, 'http://ipc.localhost/call', 'CONNECT example.org:443'])
        assert.ok(harness.refused.includes(address), `${address} was not refused: ${harness.refused.join(', ')}`);
      await assert.rejects(view.finish(), new RegExp(`request outside the page origin: http://127\\.0\\.0\\.1:${port}/frame`));
    } finally {
      await new Promise((done) => outside.close(done));
    }
  });
});

// The cases of a file share one page (harness.js); what one case leaves in it
// must not reach the next.
describe('the harness between cases', BOUND, () => {
  const state = (page) =>
    page.evaluate(async () => ({
      local: Object.fromEntries(Object.entries(localStorage)),
      session: Object.keys(sessionStorage).filter((key) => key !== 'twk-harness-seeded'),
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
      size: [innerWidth, innerHeight],
      clipboard: (await navigator.permissions.query({ name: 'clipboard-read' })).state,
      left: window.leftBehind ?? null,
    }));
  const open = (options = {}) => harness.open('/tray-panel.html', { label: 'tray-panel', script: (backend) => backend.answer('tray_menu', null), ...options });

  test("storage, system settings, size and permissions start fresh; a reload keeps the case's own; a failed case's page is not handed on", async () => {
    const first = await open({ storage: { 'twk.theme': 'dark' }, colorScheme: 'dark', reducedMotion: 'reduce', viewport: { width: 360, height: 500 } });
    await first.context.grantPermissions(['clipboard-read'], { origin: harness.origin });
    await first.page.evaluate(() => {
      localStorage.setItem('twk.left', '1');
      sessionStorage.setItem('left', '1');
      window.leftBehind = true;
    });
    await first.page.reload();
    const kept = await state(first.page);
    assert.deepEqual(kept.local, { 'twk.theme': 'dark', 'twk.left': '1' });
    assert.deepEqual(kept.session, ['left']);
    await first.finish();

    const second = await open({ storage: { 'twk.brand': 'forest' } });
    assert.equal(second.page, first.page, 'the page was handed on');
    assert.deepEqual(await state(second.page), {
      local: { 'twk.brand': 'forest' },
      session: [],
      dark: false,
      reduced: false,
      size: [1280, 720],
      clipboard: 'prompt',
      left: null,
    });
    await second.page.evaluate(() => console.error('a failure in this case'));
    await assert.rejects(second.finish(), /a failure in this case/);

    const third = await open();
    assert.notEqual(third.page, second.page, "a failed case's page was handed on");
    assert.deepEqual((await state(third.page)).local, {});
    await third.finish();
  });
});

describe('bridge over the fake backend', BOUND, () => {
  test('the main page reveals its window once it has rendered', async () => {
    const view = await harness.open('/index.html', { label: 'main', script: answerMainPageStart });
    const show = await view.backend.call('plugin:window|show');
    assert.equal(show.label, 'main');
    assert.equal(await view.page.locator('[data-screen="welcome"]').count(), 1);
    assert.equal(view.backend.calls.filter((c) => c.command === 'plugin:window|show').length, 1);
    await view.finish();
  });

  test('answers, events and channel messages cross into a real page in order', async () => {
    // The panel page asks for the menu itself first; the test's call is the second.
    const view = await harness.open('/tray-panel.html', { label: 'tray-panel', script: (backend) => backend.answer('tray_menu', null) });
    const { page, backend } = view;
    await backend.call('tray_menu');
    backend.hold('tray_menu');
    await page.evaluate(async () => {
      window.got = { events: [], messages: [] };
      const twk = window.__TWK__;
      const listened = twk.listen('wisp-tray-menu', (event) => window.got.events.push(event.payload));
      window.answer = twk.invoke('tray_menu', { feed: new twk.Channel((m) => window.got.messages.push(m)) });
      await listened;
    });
    const call = await backend.call('tray_menu', { nth: 2 });
    assert.equal(call.label, 'tray-panel');
    for (let i = 0; i < 200; i++) call.channel('feed').send(i);
    await backend.emit('wisp-tray-menu', { items: [] });
    await call.resolve({ ok: true });
    const got = await page.evaluate(async () => ({ answer: await window.answer, ...window.got }));
    assert.deepEqual(got, {
      answer: { ok: true },
      events: [{ items: [] }],
      messages: Array.from({ length: 200 }, (_, i) => i),
    });
    await view.finish();
  });
});
