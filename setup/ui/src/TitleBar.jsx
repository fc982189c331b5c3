// The page's own title bar: the drag zone with the product's name and what
// the run does, and the kit's window controls (close disabled while busy).
import { WindowControls } from '@kit/index.js';
import { startDrag } from './window-state.js';

export function TitleBar({ t, info, busy, maximized, onMinimize, onToggleMaximize, onClose }) {
  return (
    <header class="titlebar">
      <div class="drag-zone" data-drag-region="true" onPointerDown={startDrag}>
        {info?.name ?? ''} <span class="drag-label">{`· ${t(info?.removing ? 'remove' : 'setup')}`}</span>
      </div>
      <div class="controls-slot">
        <WindowControls
          maximized={maximized}
          closeDisabled={busy}
          labels={{ minimize: t('minimize'), maximize: t('maximize'), restore: t('restore'), close: t('close') }}
          onMinimize={onMinimize}
          onToggleMaximize={onToggleMaximize}
          onClose={onClose}
        />
      </div>
    </header>
  );
}
