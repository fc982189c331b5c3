// The page kit: components, dialogs, tooltips, menus, motion, texts, marks
// and the style sheets every page of the application is built from.
// The colour custom properties come from the appearance palette table, the
// same table the main page and the backend's window background use.
import 'virtual:twk-palette.css';
import './base.css';
import './controls.css';
import './lists.css';
import './overlays.css';
import './frame.css';

export { ButtonBase, Button, SegmentedControl, BUSY_SPINNER_DELAY, useDelayedBusy, useOnScreen } from './buttons.jsx';
export { TextField } from './fields.jsx';
export { Callout, dismissCallout } from './callout.jsx';
export { Panel, Disclosure, Switch } from './surfaces.jsx';
export { ProgressBar, clampProgress } from './progress.jsx';
export { RowList, Row, SkeletonRows, StatusRow } from './rows.jsx';
export { StateScreen, Stepper } from './screens.jsx';
export { WindowFrame, WindowControls, WindowControlButton, WindowGlyph, bridgeWindowActions, dragsByHand, DRAG_THRESHOLD } from './window.jsx';
export { Dialog, DialogContent, DRAG_DISMISS_RATIO } from './dialog.jsx';
export { trapTab, focusables, keepFocusIn, useKeepFocus } from './focus.js';
export { useAsyncAction, useFocusOn } from './async.js';
export { TooltipLayer, TooltipController, TOOLTIP_DELAY, TOOLTIP_REOPEN_WINDOW, TOOLTIP_HIDE_DELAY, tooltipText, placeTooltip } from './tooltip.js';
export { Menu, SimpleMenu } from './menu.jsx';
export { WispMenu, MenuPopover, HOVER_INTENT, MENU_MIN_VISIBLE_ITEMS, NARROW_QUERY, placeRootMenu, placeSubmenu } from './menu.js';
export { moveIndex, RowListNavigator, TYPEAHEAD_WINDOW, typeaheadKeys, typeaheadMatch, TypeaheadBuffer } from './navigation.js';
export { MotionController, MOTION_PRESETS, parseDuration, presetKeyframes, useContentReady, motionModeOf } from './motion.js';
export {
  kitText,
  notificationKitText,
  createKitText,
  useKitText,
  useKitLanguage,
  kitLanguage,
  KitLanguage,
  KitLanguageContext,
  KIT_LANGUAGES,
  KIT_DICTIONARY,
  NOTIFICATION_KIT_DICTIONARY,
} from './text.jsx';
export { parseMessage } from './message-format.js';
export { WispMark, Mascot, KIT_PRODUCTS, PRODUCT_NAMES, MARK_SIZES } from './marks.jsx';
export { detectPlatform, shortcutLabel, shortcutAria } from './shortcuts.js';
export { Icon, IconDrawing, Spinner, ICON_NAMES } from './icons.jsx';
export { PALETTES, PALETTE_TABLE, TOKENS, customProperty, paletteCss } from '../appearance/palette.js';
