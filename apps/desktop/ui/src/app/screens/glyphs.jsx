// Drawings of the main page's screens that the kit's icon set does not
// carry, in the kit's 24-unit stroke style.
import { IconDrawing } from '../../kit/index.js';

const PATHS = {
  lock: ['M5 11h14a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-7a2 2 0 0 1 2-2Z', 'M7 11V7a5 5 0 0 1 10 0v4'],
  'shield-off': [
    'm2 2 20 20',
    'M5 5a1 1 0 0 0-1 1v7c0 5 3.5 7.5 7.67 8.94a1 1 0 0 0 .67.01c2.35-.82 4.48-1.97 5.9-3.71',
    'M9.31 3.38A13.9 13.9 0 0 0 11.24 2.3a1.17 1.17 0 0 1 1.52-.01C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1v7a9.26 9.26 0 0 1-.2 1.93',
  ],
  'party-popper': [
    'M5.8 11.3 2 22l10.7-3.79',
    'M4 3h.01',
    'M22 8h.01',
    'M15 2h.01',
    'M22 20h.01',
    'm22 2-2.24.75a2.9 2.9 0 0 0-1.96 3.12c.1.86-.57 1.63-1.45 1.63h-.38c-.86 0-1.6.6-1.76 1.44L14 10',
    'm22 13-.82-.33c-.86-.34-1.82.2-1.98 1.11-.11.7-.72 1.22-1.43 1.22H17',
    'm11 2 .33.82c.34.86-.2 1.82-1.11 1.98-.7.1-1.22.72-1.22 1.43V7',
    'M11 13c1.93 1.93 2.83 4.17 2 5-.83.83-3.07-.07-5-2-1.93-1.93-2.83-4.17-2-5 .83-.83 3.07.07 5 2Z',
  ],
  terminal: ['m4 17 6-6-6-6', 'M12 19h8'],
  folder: ['M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z'],
  'shield-alert': [
    'M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1Z',
    'M12 8v4',
    'M12 16h.01',
  ],
  'arrow-forward': ['M5 12h14', 'm12 5 7 7-7 7'],
};

/** One of the drawings above, sized like the kit's icons. */
export function Glyph({ name, size = 20 }) {
  return <IconDrawing name={name} paths={PATHS[name]} size={size} className="twk-glyph" />;
}
