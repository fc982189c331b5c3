// Accessibility of the built setup page in chromium over the shell's real
// bridge and a fake program (the desktop pages' harness): axe-core's WCAG 2.0
// and 2.1 A and AA rules over every phase and the confirmation dialog, in
// each palette and theme (all rules in toffee light, the colour rules in the
// others) at the page's three layouts, judged at rest with the system's
// reduced motion; and a keyboard table: keys pressed from the page's
// controls, where the focus is once the page answered, what its live
// regions read out, and that the focus was never left on the page body.
// KVR_TEST_SHARD "k/n" runs every n-th state from the k-th.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startHarness } from '../../../../apps/desktop/ui/tests/browser/harness.js';
import { violationsEverywhere } from '../../../../apps/desktop/ui/tests/support/axe.js';
import { recordLiveRegions } from '../../../../apps/desktop/ui/tests/support/live-regions.js';
import { HIDDEN_UNTIL_SHOWN, showWindow } from '../../../../apps/desktop/ui/tests/support/window-visibility.js';

const BOUND = { timeout: 120_000 };
const pagesDir = resolve(process.env.KVR_SETUP_PAGES_DIR ?? resolve(import.meta.dirname, '../../dist'));

const INFO = {
  dataPaths: ['/home/anna/.config/com.brellan.tarnwick', '/home/anna/.local/share/com.brellan.tarnwick'],
  id: 'tarnwick',
  installed: false,
  name: 'Tarnwick',
  options: { desktop: true, removeData: false, startMenu: true },
  palette: 'toffee',
  passive: false,
  path: '/home/anna/.local/share/Tarnwick',
  recovery: false,
  removing: false,
  style: 'wispbrand',
  theme: 'light',
  version: '0.4.3',
};

// The page's layouts: wide, narrow (a slimmer side panel) and the minimum
// window (no side panel).
const LAYOUTS = [
  { width: 920, height: 640 },
  { width: 720, height: 640 },
  { width: 640, height: 480 },
];

let harness;
before(async () => {
  harness = await startHarness({ dir: pagesDir });
}, BOUND);
after(() => harness?.close());

async function open(info, { hold = [], reject = {} } = {}) {
  const view = await harness.open('/index.html', {
    label: 'main',
    reducedMotion: 'reduce',
    viewport: LAYOUTS[0],
    script: (backend) => {
      backend.answer('setup_info', info);
      backend.answer('setup_action', null);
      backend.answer('setup_apply', null);
      backend.answer('plugin:window|is_maximized', false);
      for (const command of hold) backend.hold(command);
      for (const [command, error] of Object.entries(reject)) backend.reject(command, error);
    },
  });
  return view;
}

const phase = (page, name) => page.locator(`.setup-screen[data-phase="${name}"]`).waitFor();
const REMOVING = { ...INFO, installed: true, removing: true };

// Each state: its name, the SetupInfo, what the fake program holds or
// refuses, and how to reach it.
const STATES = [
  ['ready to install', INFO, {}, (page) => phase(page, 'ready')],
  ['ready to update', { ...INFO, installed: true }, {}, (page) => phase(page, 'ready')],
  [
    'ready to uninstall, data chosen for removal',
    REMOVING,
    {},
    async (page) => {
      await phase(page, 'ready');
      await page.locator('[data-value="remove"]').click();
    },
  ],
  [
    'the confirmation of the data removal',
    REMOVING,
    {},
    async (page) => {
      await phase(page, 'ready');
      await page.locator('[data-value="remove"]').click();
      await page.locator('[data-action="apply"]').click();
      await page.locator('dialog.confirmation[open]').waitFor();
    },
  ],
  [
    'busy',
    INFO,
    { hold: ['setup_apply'] },
    async (page) => {
      await phase(page, 'ready');
      await page.locator('[data-action="apply"]').click();
      await phase(page, 'busy');
    },
  ],
  [
    'installed',
    INFO,
    {},
    async (page) => {
      await phase(page, 'ready');
      await page.locator('[data-action="apply"]').click();
      await phase(page, 'done');
    },
  ],
  [
    'uninstalled with the data',
    REMOVING,
    {},
    async (page) => {
      await phase(page, 'ready');
      await page.locator('[data-value="remove"]').click();
      await page.locator('[data-action="apply"]').click();
      await page.locator('dialog.confirmation [data-action="confirm"]').click();
      await phase(page, 'done');
    },
  ],
  ['a failure, in Russian', INFO, { reject: { setup_info: 'customLocation' } }, async (page) => {
    await phase(page, 'error');
    await page.locator('[data-value="ru"]').click();
    await page.locator('html[lang="ru"]').waitFor();
  }],
];

const [SHARD, SHARDS] = (process.env.KVR_TEST_SHARD ?? '1/1').split('/').map(Number);
const inShard = (_state, index) => index % SHARDS === SHARD - 1;

describe('axe-core, WCAG 2.1 A and AA, every palette and theme', () => {
  test('setup page phases', BOUND, async () => {
    const found = [];
    for (const [state, info, script, reach] of STATES.filter(inShard)) {
      const view = await open(info, script);
      await reach(view.page);
      for (const layout of LAYOUTS) {
        await view.page.setViewportSize(layout);
        found.push(...(await violationsEverywhere(view.page, `${state} (${layout.width} px)`)));
      }
      await view.finish();
    }
    assert.deepEqual(found, []);
  });
});

// ---- the keyboard table ----------------------------------------------------

/** Where the focus is, as a test names it. */
const focusName = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    if (el.dataset.action) return `button:${el.dataset.action}`;
    if (el.type === 'radio') return `option:${el.value}`;
    if (el.localName === 'h1') return `h1:${el.textContent.trim()}`;
    return el.localName;
  });

// Notes each moment the focus sits on the page body (or nowhere) after a
// change: checked after every focus change and every change of the page.
const watchBody = (page) =>
  page.evaluate(() => {
    window.__kvrOnBody = [];
    // A dialog that is leaving is inert until it has closed and handed the
    // focus back: the body holds it only for that while.
    const check = (why) => {
      const el = document.activeElement;
      if (document.querySelector('dialog[data-leaving]')) return;
      if (!el || el === document.body) window.__kvrOnBody.push(`${why} in ${document.querySelector('.setup-screen')?.dataset.phase}`);
    };
    document.addEventListener('focusout', () => setTimeout(() => check('after a focus change')));
    new MutationObserver(() => setTimeout(() => check('after a change'))).observe(document.body, { subtree: true, childList: true, attributes: true });
  });

const settle = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 80))));

describe('keyboard: where the focus goes, what is read out', () => {
  // name, SetupInfo, what the fake program holds, the steps (each a key
  // pressed on an element, or a function of the view), the focus at the end,
  // what was read out.
  const TABLE = [
    [
      'install: Enter on Install; the heading while it runs and when it is done',
      INFO,
      ['setup_apply'],
      [
        ['[data-action="apply"]', 'Enter'],
        async (view) => {
          await phase(view.page, 'busy');
          assert.match(await focusName(view.page), /^h1:/);
          await (await view.backend.call('setup_apply')).resolve(null);
          await phase(view.page, 'done');
        },
      ],
      /^h1:/,
      ['status: Preparing files and keeping a recovery copy. Please keep your computer on.', 'status: Tarnwick is installed. Open it whenever you’re ready.'],
    ],
    [
      'uninstall with the data: Enter on Remove, Enter on the confirmation; the heading, never the body',
      REMOVING,
      ['setup_apply'],
      [
        ['[data-value="keep"]', 'ArrowRight'],
        ['[data-action="apply"]', 'Enter'],
        ['dialog.confirmation [data-action="confirm"]', 'Enter'],
        async (view) => {
          await phase(view.page, 'busy');
          await view.page.waitForFunction(() => !document.querySelector('dialog[open]'));
          await view.page.waitForFunction(() => document.activeElement?.localName === 'h1');
          // The removal starts once the confirmation has gone, and its start
          // is said while it runs; it ends after that.
          await view.page.waitForFunction(() => window.__twkHeard.length >= 1);
          await (await view.backend.call('setup_apply')).resolve(null);
          await phase(view.page, 'done');
        },
      ],
      /^h1:/,
      [
        'status: Preparing files and keeping a recovery copy. Please keep your computer on.',
        'status: The app has been uninstalled. The selected local data was sent to the Trash.',
      ],
    ],
    [
      'uninstall with the data, refused at once: the removal starts once the confirmation has gone, its start heard first, then the reason',
      REMOVING,
      ['setup_apply'],
      [
        ['[data-value="keep"]', 'ArrowRight'],
        ['[data-action="apply"]', 'Enter'],
        // Notes, as the page asks the program to apply, whether a dialog is
        // open.
        async (view) =>
          view.page.evaluate(() => {
            const post = window.__twkFakePost;
            window.__twkFakePost = (text) => {
              if (text.includes('"setup_apply"'))
                window.__twkAsked = { dialog: document.querySelector('dialog[open]') !== null };
              return post(text);
            };
          }),
        ['dialog.confirmation [data-action="confirm"]', 'Enter'],
        async (view) => {
          const call = await view.backend.call('setup_apply');
          // The program was asked once the confirmation had gone, and the
          // start of the work is said before it answers.
          assert.deepEqual(await view.page.evaluate(() => ({ ...window.__twkAsked, heard: [...window.__twkHeard] })), {
            dialog: false,
            heard: ['status: Preparing files and keeping a recovery copy. Please keep your computer on.'],
          });
          await call.reject('anotherInstaller');
          await phase(view.page, 'error');
        },
      ],
      /^h1:Couldn’t finish$/,
      [
        'status: Preparing files and keeping a recovery copy. Please keep your computer on.',
        'alert: Another installation is running for this app. Wait for it to finish.',
      ],
    ],
    [
      'install refused, Try again refused the same way: the reason is read out each time',
      INFO,
      ['setup_apply'],
      [
        ['[data-action="apply"]', 'Enter'],
        async (view) => {
          await (await view.backend.call('setup_apply')).reject('closeApplication');
          await phase(view.page, 'error');
          view.backend.reject('setup_info', 'closeApplication');
        },
        ['[data-action="retry"]', 'Enter'],
        async (view) => {
          await view.backend.call('setup_info', { nth: 2 });
        },
      ],
      /^button:retry$/,
      [
        'status: Preparing files and keeping a recovery copy. Please keep your computer on.',
        'alert: Close the app before continuing. If it is in the notification area, quit it using its tray menu.',
        'alert: Close the app before continuing. If it is in the notification area, quit it using its tray menu.',
      ],
    ],
    [
      'uninstall with the data: Escape on the confirmation keeps everything; Remove again',
      REMOVING,
      [],
      [
        ['[data-value="keep"]', 'ArrowRight'],
        ['[data-action="apply"]', 'Enter'],
        ['dialog.confirmation [data-action="confirm"]', 'Escape'],
        async (view) => view.page.waitForFunction(() => !document.querySelector('dialog[open]')),
      ],
      /^button:apply$/,
      [],
    ],
    [
      'ArrowLeft on the chosen language: the other language, chosen',
      INFO,
      [],
      [['.language input:checked', 'ArrowLeft']],
      /^option:ru$/,
      [],
    ],
  ];

  test('setup page', BOUND, async () => {
    const rows = [];
    for (const [name, info, hold, steps, focusAfter, heard] of TABLE) {
      const view = await open(info, { hold });
      const { page } = view;
      await phase(page, 'ready');
      await watchBody(page);
      const recorder = await recordLiveRegions(page);
      for (const step of steps) {
        if (typeof step === 'function') await step(view);
        else {
          const [selector, key] = step;
          await page.locator(selector).focus();
          await page.keyboard.press(key);
        }
        await settle(page);
      }
      const focus = await focusName(page);
      rows.push({
        name,
        focus: focusAfter.test(focus) ? 'as expected' : focus,
        heard: await recorder.heard(),
        onBody: await page.evaluate(() => window.__kvrOnBody),
      });
      await view.finish();
    }
    assert.deepEqual(
      rows,
      TABLE.map(([name, , , , , heard]) => ({ name, focus: 'as expected', heard, onBody: [] })),
    );
  });
});

// ---- what is heard once the window is on screen ----------------------------

// The program's window stays hidden until the page asks for it ("ready"):
// the page sees its document hidden until then, as in the program. Chromium
// still draws frames meanwhile (WebKitGTK draws none for a hidden window):
// the page must not take a drawn frame for being on screen
// (HIDDEN_UNTIL_SHOWN).
async function openHidden(hold) {
  let page = null;
  const view = await harness.open('/index.html', {
    label: 'main',
    reducedMotion: 'reduce',
    viewport: LAYOUTS[0],
    beforeLoad: async (opened) => {
      page = opened;
      await opened.addInitScript(HIDDEN_UNTIL_SHOWN);
    },
    script: (backend) => {
      backend.answer('setup_action', async ({ action }) => {
        if (action === 'ready') await showWindow(page);
        return null;
      });
      backend.answer('setup_apply', null);
      backend.answer('plugin:window|is_maximized', false);
      for (const command of hold) backend.hold(command);
    },
  });
  return view;
}

// Resolves once the window is on screen and a few frames have been drawn.
const onScreen = (page) =>
  page
    .waitForFunction(() => document.visibilityState === 'visible')
    .then(() =>
      page.evaluate(
        () =>
          new Promise((done) => {
            let frames = 4;
            const next = () => (--frames > 0 ? requestAnimationFrame(next) : setTimeout(done, 80));
            requestAnimationFrame(next);
          }),
      ),
    );

describe('a window that shows itself: what is read out once it is on screen', () => {
  // name, what the fake program holds, how the program answers and what the
  // case waits for, what was read out (nothing put in while the window was
  // hidden is heard).
  const TABLE = [
    [
      'a passive update: the window shows with the work under way, then its end',
      ['setup_info', 'setup_apply'],
      async (view) => {
        await (await view.backend.call('setup_info')).resolve({ ...INFO, installed: true, passive: true });
        await phase(view.page, 'busy');
        await onScreen(view.page);
        await (await view.backend.call('setup_apply')).resolve(null);
        await phase(view.page, 'done');
      },
      ['status: Preparing files and keeping a recovery copy. Please keep your computer on.', 'status: Tarnwick is installed. Open it whenever you’re ready.'],
    ],
    [
      'a failure at start: the window shows with the reason',
      ['setup_info'],
      async (view) => {
        await (await view.backend.call('setup_info')).reject('shortcutConflict');
        await phase(view.page, 'error');
        await onScreen(view.page);
      },
      ['alert: A shortcut with this name belongs to another app. Rename it and try again.'],
    ],
  ];

  test('setup page shown', BOUND, async () => {
    const rows = [];
    for (const [name, hold, run] of TABLE) {
      const view = await openHidden(hold);
      const recorder = await recordLiveRegions(view.page);
      await run(view);
      await settle(view.page);
      rows.push({ name, heard: await recorder.heard() });
      await view.finish();
    }
    assert.deepEqual(
      rows,
      TABLE.map(([name, , , heard]) => ({ name, heard })),
    );
  });
});
