// The title bar: the kit's window frame with the application's name, the drag
// and toggle actions and the window controls. Without a window handle
// (outside the shell) it has no actions and no window controls; the
// notification centre is always first among the controls.
import { useMemo } from 'preact/hooks';
import { currentWindow } from '../../bridge/index.js';
import { useKitText, WindowControls, WindowFrame } from '../../kit/index.js';
import { useTexts } from '../texts/i18n.jsx';
import { NotificationCentre } from '../notifications/NotificationCentre.jsx';
import { useMaximized, windowCommands } from './window-controls.js';

function obtainWindow() {
  try {
    return currentWindow();
  } catch {
    return null;
  }
}

export function TitleBar({ children }) {
  const { t } = useTexts();
  const kitT = useKitText();
  const win = useMemo(obtainWindow, []);
  const commands = useMemo(() => (win ? windowCommands(win) : null), [win]);
  const maximized = useMaximized(win);
  const labels = {
    minimize: kitT('window.minimize'),
    maximize: kitT('window.maximize'),
    restore: kitT('window.restore'),
    close: kitT('window.close'),
  };
  return (
    <WindowFrame
      title={t('appName')}
      onDragWindow={commands?.startDragging}
      onToggleWindow={commands?.toggleMaximize}
      controls={
        <>
          <NotificationCentre />
          {commands && (
            <WindowControls
              maximized={maximized}
              labels={labels}
              onMinimize={commands.minimize}
              onToggleMaximize={commands.toggleMaximize}
              onClose={commands.close}
            />
          )}
        </>
      }
    >
      {children}
    </WindowFrame>
  );
}
