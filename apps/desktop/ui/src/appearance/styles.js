// The appearance part of every page's style sheet: the palette blocks,
// generated at build time from the palette table, and the reduced-motion
// rules.
import 'virtual:twk-palette.css';
import './motion.css';
