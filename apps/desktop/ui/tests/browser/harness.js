// Browser harness for the built pages: a loopback server that sends them with
// the program's content security policy, Debian's chromium driven by
// playwright-core, and the shell's bridge over a FakeBackend in every page.
// A CSP violation, a console error, an uncaught error or a request that
// leaves the page origin fails the test that opened the page.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, resolve, sep } from 'node:path';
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

// Serves the page folder the way the shell serves the page table: the exact
// path without its query, no default page, 404 for anything else.
function servePages(dir) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = resolve(dir, `.${path}`);
    let found = false;
    try {
      found = file.startsWith(dir + sep) && statSync(file).isFile();
    } catch {}
    if (!found) {
      response.writeHead(404, { 'Content-Security-Policy': CSP }).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': MIME[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    createReadStream(file).pipe(response);
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

/** `dir`: the folder of built pages to serve (default: the product's pages). */
export async function startHarness({ dir = pagesDir } = {}) {
  const server = await servePages(resolve(dir));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 30_000,
    args: [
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
  // the next one is made while the current view's test runs. The system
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

  async function freshView() {
    const taken = spare;
    prepareSpare();
    return (await taken?.catch(() => null)) ?? (await makeFresh());
  }

  prepareSpare();

  /**
   * Opens `path` in a fresh browser context as the window `label`, with
   * `storage` in local storage before any page script runs. `script(backend)`
   * may script answers before the page loads; `beforeLoad(page)` runs just
   * before it (for example to install the page clock). `colorScheme` and
   * `reducedMotion` are the system's settings the page sees.
   */
  async function open(path, { label, storage = {}, script = () => {}, colorScheme, reducedMotion, sharedWith, viewport, beforeLoad } = {}) {
    // A page opened `sharedWith` an earlier view runs in its browser context,
    // so the two share local storage as the application's windows do.
    const { context, page } = sharedWith
      ? { context: sharedWith.context, page: await sharedWith.context.newPage() }
      : await freshView();
    const media = sharedWith?.media ?? { ...(colorScheme ? { colorScheme } : {}), ...(reducedMotion ? { reducedMotion } : {}) };
    if (Object.keys(media).length) await page.emulateMedia(media);
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    page.setDefaultTimeout(ACTION_TIMEOUT_MS);
    if (viewport) await page.setViewportSize(viewport);
    const problems = [];
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    await page.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(`${origin}/`)) return route.continue();
      problems.push(`request outside the page origin: ${url}`);
      return route.abort();
    });

    const backend = new FakeBackend({
      label,
      // Like the shell, drop what arrives for a page that is gone or that
      // navigated (a reload) while the answer was on its way.
      deliver: (items) =>
        page.evaluate((batch) => window.__TWK_IPC__.d(batch), items).catch((error) => {
          if (page.isClosed() || /Execution context was destroyed|navigation/i.test(error.message)) return;
          throw error;
        }),
    });
    script(backend);
    await page.exposeFunction(POST, (text) => backend.receive(text));
    await page.addInitScript(
      ([entries]) => {
        document.addEventListener('securitypolicyviolation', (event) =>
          console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`),
        );
        if (!sessionStorage.getItem('twk-harness-seeded')) {
          sessionStorage.setItem('twk-harness-seeded', '1');
          for (const [key, value] of entries) localStorage.setItem(key, value);
        }
      },
      [Object.entries(storage)],
    );
    await page.addInitScript({ content: fakeShellScript(label, POST) });
    await beforeLoad?.(page);
    await page.goto(`${origin}${path}`, { waitUntil: 'load' });

    return {
      page,
      backend,
      problems,
      context,
      media,
      /** Closes the page; fails when anything went wrong in it. */
      async finish() {
        if (sharedWith) await page.close();
        else await context.close();
        if (problems.length) throw new Error(`problems in ${path}:\n${problems.join('\n')}`);
      },
    };
  }

  return {
    origin,
    open,
    async close() {
      await spare?.then(({ context }) => context.close(), () => {}).catch(() => {});
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}
