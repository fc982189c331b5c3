// The custom title bar: the application's name, the drag and toggle actions
// and the window controls. Without a window handle (outside the shell) it has
// no actions and no controls.
import { useMemo } from 'preact/hooks';
import { currentWindow } from '../bridge/index.js';
import { useTexts } from './i18n.jsx';
import { useMaximized, windowCommands } from './window-controls.js';

function obtainWindow() {
  try {
    return currentWindow();
  } catch {
    return null;
  }
}

// Plain markup until the kit's window frame takes its place.
export function TitleBar({ children }) {
  const { t } = useTexts();
  const win = useMemo(obtainWindow, []);
  const commands = useMemo(() => (win ? windowCommands(win) : null), [win]);
  const maximized = useMaximized(win);

  const onMouseDown = (event) => {
    if (!commands || event.button !== 0 || event.target.closest('button')) return;
    if (event.detail === 2) commands.toggleMaximize();
    else commands.startDragging();
  };

  return (
    <div class="twk-frame">
      <header class="twk-frame__bar" onMouseDown={onMouseDown}>
        <span class="twk-frame__title">{t('appName')}</span>
        {commands && (
          <span class="twk-frame__controls" data-maximized={String(maximized)}>
            <button type="button" data-action="minimize" onClick={commands.minimize}>
              –
            </button>
            <button type="button" data-action={maximized ? 'restore' : 'maximize'} onClick={commands.toggleMaximize}>
              {maximized ? '❐' : '□'}
            </button>
            <button type="button" data-action="close" onClick={commands.close}>
              ×
            </button>
          </span>
        )}
      </header>
      <main class="twk-frame__body">{children}</main>
    </div>
  );
}
