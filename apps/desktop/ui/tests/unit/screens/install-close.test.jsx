// Closing the window during an installation: the question, and where the
// focus is once the user chose to go on (never on the window's ✕, where
// Enter would ask to quit again).
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { expect, test } from 'vitest';
import { createTranslation, TranslationProvider } from '../../../src/app/texts/i18n.jsx';
import { InstallCloseConfirm } from '../../../src/app/flow/InstallCloseConfirm.jsx';
import { renderRoot } from '../../support/render-root.js';

const settle = (ms = 0) => act(() => new Promise((done) => setTimeout(done, ms)));
const root = renderRoot();

test.each([
  ['the done screen: its main action', '<button class="wisp-btn wisp-btn--primary" data-action="open">Открыть</button>', 'open'],
  ['a screen without an enabled main action: its heading', '<button class="wisp-btn wisp-btn--primary" disabled>Ждём</button>', 'heading'],
])('continue after the close question gives the focus to %s', async (_name, action, expected) => {
  let ask = null;
  const quits = [];
  const service = { onInstallClose: (fn) => ((ask = fn), () => (ask = null)), quit: async () => quits.push(1) };
  const i18n = await createTranslation('ru');
  await act(() => {
    render(
      <TranslationProvider i18n={i18n}>
        <div>
          <button data-action="window-close">✕</button>
          <div data-screen-area="wizard">
            <h1 tabindex={-1} data-action="heading">Агент установлен</h1>
            <div dangerouslySetInnerHTML={{ __html: action }} />
          </div>
          <InstallCloseConfirm service={service} />
        </div>
      </TranslationProvider>,
      root(),
    );
  });
  root().querySelector('[data-action="window-close"]').focus();
  await act(() => ask());
  expect(document.body.textContent).toContain('Идёт установка агента');
  await act(() => document.querySelector('.twk-install-close [data-action="cancel"]').click());
  await settle(600);
  expect(document.activeElement?.dataset.action).toBe(expected);
  expect(quits).toEqual([]);
});

// The question names the work it would cut: the tray's Quit and the window's
// close during an agent update ask about the update, in the interface language.
test.each([
  ['ru', 'install', 'Идёт установка агента', 'Продолжить установку'],
  ['ru', 'update', 'Идёт обновление агента', 'Продолжить обновление'],
  ['en', 'update', 'The agent is being updated', 'Keep updating'],
])('%s: the close question during an %s', async (lang, work, title, cancel) => {
  let ask = null;
  const quits = [];
  const service = { onInstallClose: (fn) => ((ask = fn), () => (ask = null)), quit: async () => quits.push(1) };
  const i18n = await createTranslation(lang);
  await act(() => {
    render(
      <TranslationProvider i18n={i18n}>
        <InstallCloseConfirm service={service} />
      </TranslationProvider>,
      root(),
    );
  });
  await act(() => ask(work));
  const dialog = document.querySelector('.twk-install-close');
  expect(dialog.textContent).toContain(title);
  expect(dialog.querySelector('[data-action="cancel"]').textContent).toBe(cancel);
  await act(() => dialog.querySelector('[data-action="quit"]').click());
  expect(quits).toEqual([1]);
});
