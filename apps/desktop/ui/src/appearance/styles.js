// The palette blocks of every page's style sheet, generated at build time
// from the palette table.
import 'virtual:twk-palette.css';
