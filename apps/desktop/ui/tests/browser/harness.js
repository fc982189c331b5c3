// Browser harness for the built pages: a loopback server that sends them with
// the program's content security policy, Debian's chromium driven by
// playwright-core, and the shell's bridge over a FakeBackend in every page.
// A CSP violation, a console error, an uncaught error or a request that
// leaves the page origin fails the test that opened the page. The server is
// also the browser's proxy, for loopback too, and answers only for its own
// origin: nothing the browser asks for leaves it, and the browser's cache
// still works (intercepting requests in the driver would turn it off).
import { createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';
import { FakeBackend, fakeShellScript } from '../support/fake-backend.js';

export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; frame-src http://127.0.0.1:* http://localhost:*";

export const pagesDir = resolve(process.env.TWK_PAGES_DIR ?? resolve(import.meta.dirname, '../../dist'));

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

const POST = '__twkFakePost';
const ACTION_TIMEOUT_MS = 10_000;
// What a new browser context gives a page.
const DEFAULT_VIEWPORT = { width: 1280, height: 720 };

// A build's hashed asset ("/assets/index-Bx7_a9Qe.js"): its content never
// changes under its name, so the browser keeps it for the whole run and a
// later case takes it, and its compiled code, from the cache.
const IMMUTABLE = /^\/assets\/[^/]+-[\w-]{8}\.\w+$/;

/**
 * Serves the page folder the way the shell serves the page table: the exact
 * path without its query, no default page, 404 for anything else. As the
 * browser's proxy it answers the same for a request to its own origin and
 * refuses (403) any other, and every tunnel (CONNECT). `refused` gets the
 * address of each refusal.
 */
function servePages(dir, refused) {
  let origin;
  const server = createServer((request, response) => {
    // A proxied request names its whole address, a direct one its path.
    let url;
    try {
      url = new URL(request.url, `http://${request.headers.host ?? 'unknown'}`);
    } catch {
      url = null;
    }
    if (url?.origin !== origin) {
      refused(url?.href ?? request.url);
      response.writeHead(403, { 'Content-Length': 0, Connection: 'close' }).end();
      return;
    }
    let path = null;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {}
    const file = path && resolve(dir, `.${path}`);
    let found = false;
    try {
      found = file.startsWith(dir + sep) && statSync(file).isFile();
    } catch {}
    if (!found && url.pathname === '/favicon.ico') {
      // The browser asks for it on its own; the pages name no icon.
      response.writeHead(204).end();
      return;
    }
    if (!found) {
      response.writeHead(404, { 'Content-Security-Policy': CSP, 'Content-Length': 0 }).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': MIME[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': IMMUTABLE.test(url.pathname) ? 'public, max-age=31536000, immutable' : 'no-store',
    });
    createReadStream(file).pipe(response);
  });
  server.on('connect', (request, socket) => {
    refused(`CONNECT ${request.url}`);
    socket.on('error', () => {});
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () => {
      origin = `http://127.0.0.1:${server.address().port}`;
      done(server);
    }),
  );
}

/** `dir`: the folder of built pages to serve (default: the product's pages). */
export async function startHarness({ dir = pagesDir } = {}) {
  // What the server refused, for the browser's own requests as for a page's.
  const refused = [];
  const server = await servePages(resolve(dir), (address) => refused.push(address));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 30_000,
    args: [
      // Every request goes to the page server, loopback ones too (the
      // browser sends those straight out unless told otherwise).
      `--proxy-server=${origin}`,
      '--proxy-bypass-list=<-loopback>',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });

  // A fresh context and its first page take a new renderer process, the
  // slowest part of opening a view (about a second on a loaded machine), so
  // one is made ahead: at the start, and while a case that has a context of
  // its own runs (see freshView; the other cases share a page). The system
  // settings a view asks for (colour scheme, reduced motion) are emulated on
  // its page, so that every view can take the one made ahead.
  let spare = null;

  async function makeFresh() {
    const context = await browser.newContext();
    try {
      return { context, page: await context.newPage() };
    } catch (error) {
      await context.close().catch(() => {});
      throw error;
    }
  }

  function prepareSpare() {
    spare = makeFresh();
    // A failure here surfaces as a fresh one made when it is taken.
    spare.catch(() => {});
  }

  // `ahead`: make the next one meanwhile (a case of its own is often
  // followed by another; a shared page is made once per file).
  async function freshView({ ahead }) {
    const taken = spare;
    spare = null;
    if (ahead) prepareSpare();
    return (await taken?.catch(() => null)) ?? (await makeFresh());
  }

  prepareSpare();

  // The cases of a file share one page: a case that finished cleanly hands
  // its page back, and the next case navigates that same page to its own
  // document (a new document, so nothing of the page's state carries over),
  // which saves the new context and renderer. What a page keeps across
  // documents is put back as a fresh one has it: local and session storage
  // (emptied by the first script of the case's first document), the viewport,
  // the emulated system settings, granted permissions and the pointer. A case
  // that installs the page clock (`beforeLoad`) or asks for `own` gets a
  // context of its own, closed when it finishes; so does the case after one
  // that did not hand its page back (a failure stays in its case).
  let shared = null; // { context, page, lent }
  const orphans = new Set(); // views of earlier shares still in use or left by a failure
  let cases = 0;

  async function resetShared({ context, page }, viewport) {
    await context.clearPermissions();
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'no-preference' });
    await page.setViewportSize(viewport ?? DEFAULT_VIEWPORT);
    await page.mouse.move(0, 0);
  }

  async function takeView({ own, viewport }) {
    if (!own && shared && !shared.lent && !shared.page.isClosed() && shared.context.pages().length === 1) {
      await resetShared(shared, viewport);
      shared.lent = true;
      return shared;
    }
    const view = await freshView({ ahead: own });
    if (viewport) await view.page.setViewportSize(viewport);
    if (own) return view;
    if (shared) orphans.add(shared);
    shared = { ...view, lent: true };
    return shared;
  }

  /**
   * Opens `path` as the window `label`, with `storage` in local storage
   * before any page script runs. `script(backend)` may script answers before
   * the page loads; `beforeLoad(page)` runs just before it (for example to
   * install the page clock; such a case gets a browser context of its own,
   * as does one with `own`). `colorScheme` and `reducedMotion` are the
   * system's settings the page sees.
   */
  async function open(path, { label, storage = {}, script = () => {}, colorScheme, reducedMotion, sharedWith, viewport, beforeLoad, own = false } = {}) {
    // A page opened `sharedWith` an earlier view runs in its browser context,
    // so the two share local storage as the application's windows do.
    const taken = sharedWith
      ? { context: sharedWith.context, page: await sharedWith.context.newPage() }
      : await takeView({ own: own || Boolean(beforeLoad), viewport });
    const { context, page } = taken;
    if (sharedWith && viewport) await page.setViewportSize(viewport);
    const media = sharedWith?.media ?? { ...(colorScheme ? { colorScheme } : {}), ...(reducedMotion ? { reducedMotion } : {}) };
    if (Object.keys(media).length) await page.emulateMedia(media);
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    page.setDefaultTimeout(ACTION_TIMEOUT_MS);
    const problems = [];
    const onConsole = (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    };
    const onPageError = (error) => problems.push(`uncaught: ${error.message}`);
    page.on('console', onConsole);
    page.on('pageerror', onPageError);
    // The server refuses what leaves the origin; the case is told here.
    const onRequest = (request) => {
      const url = request.url();
      if (!url.startsWith(`${origin}/`) && !/^(data|blob|about):/.test(url)) problems.push(`request outside the page origin: ${url}`);
    };
    page.on('request', onRequest);

    // Once the case has handed its page back, nothing more of its backend
    // reaches the page (the next case's document has its own call ids).
    let retired = false;
    const backend = new FakeBackend({
      label,
      // Like the shell, drop what arrives for a page that is gone or that
      // navigated (a reload) while the answer was on its way.
      deliver: (items) =>
        retired
          ? Promise.resolve()
          : page.evaluate((batch) => window.__TWK_IPC__.d(batch), items).catch((error) => {
              if (retired || page.isClosed() || /Execution context was destroyed|navigation/i.test(error.message)) return;
              throw error;
            }),
    });
    script(backend);
    const installed = [];
    installed.push(await page.exposeFunction(POST, (text) => (retired ? undefined : backend.receive(text))));
    installed.push(
      await page.addInitScript(
        ([entries, seed]) => {
          document.addEventListener('securitypolicyviolation', (event) =>
            console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`),
          );
          // The case's first document starts from empty storage; a reload
          // within the case keeps what the page stored.
          if (sessionStorage.getItem('twk-harness-seeded') !== seed) {
            localStorage.clear();
            sessionStorage.clear();
            sessionStorage.setItem('twk-harness-seeded', seed);
            for (const [key, value] of entries) localStorage.setItem(key, value);
          }
        },
        [Object.entries(storage), `case-${++cases}`],
      ),
    );
    installed.push(await page.addInitScript({ content: fakeShellScript(label, POST) }));
    await beforeLoad?.(page);
    await page.goto(`${origin}${path}`, { waitUntil: 'load' });

    const check = () => {
      if (problems.length) throw new Error(`problems in ${path}:\n${problems.join('\n')}`);
    };

    return {
      page,
      backend,
      problems,
      context,
      media,
      /** Hands the page back (or closes it); fails when anything went wrong in it. */
      async finish() {
        if (sharedWith) {
          await page.close();
          return check();
        }
        if (taken !== shared || orphans.has(taken)) {
          orphans.delete(taken);
          await context.close();
          return check();
        }
        // The document goes before the case ends, so nothing it does later
        // reaches the next case; what it reported until then still counts.
        const [exposed, ...scripts] = installed;
        for (const item of scripts) await item.dispose();
        retired = true;
        await page.goto('about:blank');
        await exposed.dispose();
        page.off('request', onRequest);
        page.off('console', onConsole);
        page.off('pageerror', onPageError);
        check();
        taken.lent = false;
      },
    };
  }

  return {
    origin,
    refused,
    open,
    async close() {
      for (const view of [shared, ...orphans]) await view?.context.close().catch(() => {});
      await spare?.then(({ context }) => context.close(), () => {}).catch(() => {});
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}

/**
 * The test-only pages (tests/screens/), served only when a test first asks
 * for them, so that an entry whose tests never open one pays for no browser.
 * They come from TWK_SCREEN_PAGES_DIR, where the build put them once for
 * every entry; without it (a file run by hand) they are built into a
 * temporary folder named after `prefix`. `pages()` answers their harness;
 * `close()` closes it and removes a temporary build.
 */
export function screenPagesOnDemand(prefix) {
  let harness;
  let built;
  return {
    pages: () =>
      (harness ??= (async () => {
        if (process.env.TWK_SCREEN_PAGES_DIR) return startHarness({ dir: process.env.TWK_SCREEN_PAGES_DIR });
        built = mkdtempSync(join(tmpdir(), prefix));
        const { build } = await import('vite');
        await build({
          configFile: resolve(import.meta.dirname, '../screens/vite.config.js'),
          build: { outDir: built },
          logLevel: 'warn',
        });
        return startHarness({ dir: built });
      })()),
    async close() {
      await harness?.then((h) => h.close(), () => {});
      if (built) rmSync(built, { recursive: true, force: true });
    },
  };
}
