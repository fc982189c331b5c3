// The page kit's public face: the components and hooks pages are built from,
// and the style sheets every page of the application loads. What the
// components are made of (the menu and tooltip controllers, placement,
// motion, navigation, the text tables, shortcut labels) stays in its own
// module; a page or test that needs one of those imports it from there.
// The colour custom properties come from the appearance palette table, the
// same table the main page and the backend's window background use.
import 'virtual:twk-palette.css';
import './base.css';
import './controls.css';
import './lists.css';
import './overlays.css';
import './frame.css';

export { ButtonBase, Button, SegmentedControl, useDelayedBusy, useOnScreen } from './buttons.jsx';
export { TextField } from './fields.jsx';
export { Callout } from './callout.jsx';
export { Panel, Disclosure, Switch } from './surfaces.jsx';
export { ProgressBar } from './progress.jsx';
export { RowList, Row, SkeletonRows, StatusRow } from './rows.jsx';
export { StatusRegion, useAfterFirstFrame, useStatus } from './status.jsx';
export { afterModals, useModalHold } from './modal-watch.js';
export { StateScreen, Stepper } from './screens.jsx';
export { WindowFrame, WindowControls, WindowControlButton, WindowGlyph } from './window.jsx';
export { Dialog, DialogContent } from './dialog.jsx';
export { focusReturn, keepFocusIn, returnFocus, useKeepFocus } from './focus.js';
export { useAsyncAction, useFocusOn } from './async.js';
export { TooltipLayer } from './tooltip.js';
export { Menu, SimpleMenu } from './menu.jsx';
export { useContentReady } from './motion.js';
export { useKitText, useKitLanguage, KitLanguage } from './text.jsx';
export { WispMark, Mascot } from './marks.jsx';
export { Icon, IconDrawing, Spinner } from './icons.jsx';
