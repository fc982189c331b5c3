// The title bar: the kit's window frame with the application's name, the drag
// and toggle actions and the window controls. Without a window handle
// (outside the shell) it has no actions and no window controls; the
// notification centre is always first among the controls.
//
// A close that the notification history kept from happening (its write
// failed) leaves the window open and says so in the window, under the title
// bar, until the notice is dismissed or the window is closed again.
import { useMemo, useState } from 'preact/hooks';
import { currentWindow } from '../../bridge/index.js';
import { Callout, useKitText, WindowControls, WindowFrame } from '../../kit/index.js';
import { useTexts } from '../texts/i18n.jsx';
import { NotificationCentre } from '../notifications/NotificationCentre.jsx';
import { useMaximized, windowCommands } from './window-controls.js';
import './title-bar.css';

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
  const [closeFailed, setCloseFailed] = useState(false);
  const labels = {
    minimize: kitT('window.minimize'),
    maximize: kitT('window.maximize'),
    restore: kitT('window.restore'),
    close: kitT('window.close'),
  };
  const close = async () => {
    setCloseFailed(false);
    if ((await commands.close()) === false) setCloseFailed(true);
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
              onClose={close}
            />
          )}
        </>
      }
    >
      {closeFailed && (
        <Callout
          tone="danger"
          role="alert"
          className="twk-close-failed"
          dismissLabel={kitT('callout.dismiss')}
          onDismiss={() => setCloseFailed(false)}
        >
          {t('window.closeFailed')}
        </Callout>
      )}
      {children}
    </WindowFrame>
  );
}
