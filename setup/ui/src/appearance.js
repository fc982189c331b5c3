// The page's look: style, palette and theme on the root element, from the
// program's SetupInfo and the system's dark mode.
import { useEffect } from 'preact/hooks';

const DARK = '(prefers-color-scheme: dark)';

/** The root element's look for a SetupInfo (or none yet) and the system's dark mode. */
export function appearanceOf(info, systemDark) {
  const theme = info?.theme === 'system' ? (systemDark ? 'dark' : 'light') : info?.theme || 'light';
  return { style: info?.style || 'wispbrand', palette: info?.palette || 'toffee', theme };
}

function applyAppearance(info) {
  const root = globalThis.document.documentElement;
  const query = globalThis.matchMedia?.(DARK);
  const look = appearanceOf(info, Boolean(query?.matches));
  root.setAttribute('data-kvr-style', look.style);
  root.setAttribute('data-palette', look.palette);
  root.setAttribute('data-brand', look.palette); // the kit's palette blocks
  root.setAttribute('data-theme', look.theme);
}

/** Applies the look now, with every SetupInfo, and live with the system theme. */
export function useAppearance(info) {
  useEffect(() => {
    applyAppearance(info);
    const query = globalThis.matchMedia?.(DARK);
    if (!query?.addEventListener) return undefined;
    const follow = () => applyAppearance(info);
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, [info]);
}
