// The three palettes, light and dark: the single source of the colour custom
// properties of every page (the page build turns this table into the style
// sheet, see paletteCss) and of the window background the backend keeps in
// appearance.json. Each palette has 86 tokens: 84 colours and two shadows.

/** Token names, in their order. */
export const TOKENS = Object.freeze([
  'bg', 'sidebar', 'surface', 'surface2', 'surfaceOverlay', 'border', 'borderStrong', 'text', 'textMuted',
  'accent', 'accentFill', 'accentStrong', 'accentSoft', 'accentInk', 'onAccent', 'primaryFill', 'primaryFillHover',
  'primaryBorder', 'onPrimary', 'onPrimaryHover', 'primaryShade', 'selection', 'onSelection', 'focus', 'navActive',
  'navActiveFg', 'rowCurrent', 'track', 'switchTrack', 'switchKnob', 'switchKnobOn', 'switchBorder', 'iconBg', 'iconFg',
  'markItem', 'markItemDetail', 'success', 'successBg', 'warning', 'warningBg', 'danger', 'dangerBg', 'onDanger',
  'dangerFill', 'dangerFillHover', 'dangerBorder', 'onDangerFill', 'windowClose', 'onWindowClose', 'info', 'infoBg',
  'calloutMuted', 'calloutEdge', 'toastBg', 'toastFg', 'mediaStage', 'onMediaStage', 'qrBg', 'qrFg', 'scrim',
  'scrollbar', 'scrollbarHover', 'consoleBg', 'consoleRaised', 'consoleFg', 'consoleMuted', 'consoleLine',
  'consoleEdge', 'consoleAccent', 'consoleAccentSoft', 'consoleAccentStrong', 'consolePrimaryFillHover',
  'consoleSuccess', 'consoleWarning', 'consoleDanger', 'consoleDangerBg', 'consoleInfoBg', 'consoleSuccessBg',
  'consoleWarningBg', 'consoleCalloutEdge', 'consoleDangerFillHover', 'consoleInfo', 'consoleMarkItem',
  'consoleMarkItemDetail', 'shadowCard', 'shadowOverlay',
]);

export const PALETTES = Object.freeze(['toffee', 'cocoa', 'forest']);

// Tokens that differ by palette: toffee light, toffee dark, cocoa light,
// cocoa dark, forest light, forest dark.
const BASE = {
  bg: ["#FBF6F0", "#17100B", "#F6F1EC", "#161210", "#F7F7F2", "#10130E"],
  sidebar: ["#F6EDE4", "#120C08", "#EFE7DE", "#120E0C", "#EAEDE2", "#0C0F0A"],
  surface: ["#FFFFFF", "#221810", "#FFFDFB", "#201A16", "#FFFFFF", "#191E16"],
  surface2: ["#FBF2EA", "#2B1E15", "#F1E9E1", "#29221D", "#EFF1E9", "#20261C"],
  surfaceOverlay: ["#FFFFFF", "#221810", "#FFFDFB", "#201A16", "#FFFFFF", "#191E16"],
  border: ["#F0E0D2", "#3A2A1D", "#E4D8CC", "#39302A", "#DEE3D5", "#2E362A"],
  borderStrong: ["#96887B", "#7C695B", "#8D8277", "#776D66", "#85897D", "#6A7366"],
  text: ["#241611", "#F7ECE2", "#2A211B", "#EFE7DF", "#232619", "#EAF0E4"],
  textMuted: ["#7F6554", "#B69A86", "#736455", "#AE9E90", "#616D5A", "#93A088"],
  accent: ["#E8672E", "#F5813F", "#B5642E", "#D98A4E", "#E8672E", "#F5813F"],
  accentFill: ["#C94B00", "#F5813F", "#B05F29", "#D98A4E", "#C94B00", "#F5813F"],
  accentStrong: ["#AD4004", "#FF9457", "#9C4D12", "#E7A268", "#AD4004", "#FF9457"],
  accentSoft: ["#FBE0D0", "#3A241A", "#EEDFCF", "#322620", "#FBE0D0", "#33241A"],
  accentInk: ["#AE4106", "#F5813F", "#9C4D11", "#D98A4E", "#AE4106", "#F5813F"],
  onAccent: ["#FFFFFF", "#241006", "#FFFFFF", "#241608", "#FFFFFF", "#241006"],
  primaryFillHover: ["#AD4004", "#55311B", "#9C4D12", "#4C3523", "#AD4004", "#4E3620"],
  selection: ["#C94B00", "#C94B00", "#B05F29", "#B05F29", "#C94B00", "#C94B00"],
  onSelection: ["#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"],
  focus: ["#C94B00", "#F5813F", "#B05F29", "#D98A4E", "#C94B00", "#F5813F"],
  navActive: ["#FBE0D0", "#33231A", "#EEDFCF", "#2E251F", "#E6EAD8", "#232A1C"],
  navActiveFg: ["#8A3A12", "#F6B79E", "#7A4620", "#E6B58A", "#386B6E", "#A7C9BF"],
  rowCurrent: ["#FDEEE5", "#2F1F16", "#F6EDE3", "#2A211C", "#FDEEE5", "#272118"],
  track: ["#95897E", "#87786F", "#8E8479", "#837971", "#878B7F", "#747E70"],
  iconBg: ["#FCE7DA", "#33231A", "#EFE1D2", "#2E251F", "#E6EAD8", "#232A1C"],
  iconFg: ["#C8531F", "#F6B79E", "#954E20", "#E6B58A", "#386B6E", "#A7C9BF"],
  markItem: ["#33211A", "#FFF4E9", "#33211A", "#FFF4E9", "#33211A", "#FFF4E9"],
  markItemDetail: ["#FFF4E9", "#33211A", "#FFF4E9", "#33211A", "#FFF4E9", "#33211A"],
  success: ["#2A7943", "#5FD08A", "#2A7943", "#5FD08A", "#2A7943", "#5FD08A"],
  successBg: ["#E4F1E7", "#16281C", "#E4F1E7", "#16281C", "#E4F1E7", "#16281C"],
  warning: ["#876501", "#E6B94F", "#876501", "#E6B94F", "#876501", "#E6B94F"],
  warningBg: ["#F7EED3", "#2E2610", "#F7EED3", "#2E2610", "#F7EED3", "#2E2610"],
  danger: ["#C22D3A", "#F7707C", "#C22D3A", "#F7707C", "#C22D3A", "#F7707C"],
  dangerBg: ["#FBE4E6", "#351A1E", "#FBE4E6", "#351A1E", "#FBE4E6", "#351A1E"],
  onDanger: ["#FFFFFF", "#17100B", "#FFFFFF", "#161210", "#FFFFFF", "#10130E"],
  dangerFillHover: ["#AC2A34", "#4C2429", "#AD2B36", "#4C2429", "#AC2C35", "#4C2429"],
  info: ["#2A64A8", "#7FAEEB", "#2A64A8", "#7FAEEB", "#2A64A8", "#7FAEEB"],
  infoBg: ["#E4EDF8", "#172338", "#E4EDF8", "#172338", "#E4EDF8", "#172338"],
  calloutMuted: ["#7D6353", "#B69A86", "#736455", "#AE9E90", "#616D5A", "#93A088"],
  calloutEdge: ["#908276", "#816E60", "#8D8277", "#796F68", "#82867A", "#6A7366"],
  toastBg: ["#241611", "#F7ECE2", "#2A211B", "#EFE7DF", "#232619", "#EAF0E4"],
  toastFg: ["#FBF6F0", "#17100B", "#F6F1EC", "#161210", "#F7F7F2", "#10130E"],
  mediaStage: ["#000000", "#000000", "#000000", "#000000", "#000000", "#000000"],
  onMediaStage: ["#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"],
  qrBg: ["#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"],
  qrFg: ["#000000", "#000000", "#000000", "#000000", "#000000", "#000000"],
  scrim: ["rgba(36, 22, 17, 0.4)", "rgba(0, 0, 0, 0.6)", "rgba(42, 33, 27, 0.4)", "rgba(0, 0, 0, 0.62)", "rgba(35, 38, 25, 0.4)", "rgba(0, 0, 0, 0.6)"],
  scrollbar: ["#96887B", "#7C695B", "#8D8277", "#776D66", "#85897D", "#6A7366"],
  scrollbarHover: ["#C94B00", "#F5813F", "#B05F29", "#D98A4E", "#C94B00", "#F5813F"],
  shadowCard: ["0 6px 20px rgba(60, 30, 10, 0.08)", "0 8px 28px rgba(0, 0, 0, 0.4)", "0 6px 20px rgba(50, 30, 15, 0.08)", "0 8px 28px rgba(0, 0, 0, 0.42)", "0 6px 20px rgba(40, 45, 25, 0.08)", "0 8px 28px rgba(0, 0, 0, 0.42)"],
  shadowOverlay: ["0 20px 48px rgba(50, 25, 10, 0.22)", "0 20px 48px rgba(0, 0, 0, 0.55)", "0 20px 48px rgba(40, 25, 12, 0.22)", "0 20px 48px rgba(0, 0, 0, 0.55)", "0 20px 48px rgba(30, 40, 20, 0.2)", "0 20px 48px rgba(0, 0, 0, 0.55)"],
};

// The console tokens are the palette's dark value of their base token in both
// themes, so a console area is dark everywhere.
const CONSOLE = {
  consoleBg: 'sidebar', consoleRaised: 'surface2', consoleFg: 'text', consoleMuted: 'textMuted',
  consoleLine: 'border', consoleEdge: 'borderStrong',
  consoleAccent: 'accent', consoleAccentSoft: 'accentSoft', consoleAccentStrong: 'accentStrong',
  consolePrimaryFillHover: 'primaryFillHover',
  consoleSuccess: 'success', consoleWarning: 'warning', consoleDanger: 'danger', consoleInfo: 'info',
  consoleSuccessBg: 'successBg', consoleWarningBg: 'warningBg', consoleDangerBg: 'dangerBg', consoleInfoBg: 'infoBg',
  consoleCalloutEdge: 'calloutEdge', consoleDangerFillHover: 'dangerFillHover',
  consoleMarkItem: 'markItem', consoleMarkItemDetail: 'markItemDetail',
};

// Tokens that follow another token of the same block: [light, dark]; a text
// that is not a token name is the value itself.
const DERIVED = {
  primaryFill: ['accentFill', 'accentSoft'],
  onPrimary: ['onAccent', 'accentInk'],
  onPrimaryHover: ['onAccent', 'accentStrong'],
  primaryBorder: ['transparent', 'accentFill'],
  primaryShade: ['text', 'transparent'],
  switchTrack: ['track', 'surface2'],
  switchKnob: ['surface', 'textMuted'],
  switchKnobOn: ['surface', 'accentInk'],
  switchBorder: ['transparent', 'borderStrong'],
  dangerFill: ['danger', 'dangerBg'],
  onDangerFill: ['onDanger', 'danger'],
  dangerBorder: ['transparent', 'danger'],
  windowClose: ['#C22D3A', '#C22D3A'],
  onWindowClose: ['#FFFFFF', '#FFFFFF'],
};

function block(palette, theme) {
  const column = PALETTES.indexOf(palette) * 2 + (theme === 'dark' ? 1 : 0);
  const darkColumn = PALETTES.indexOf(palette) * 2 + 1;
  const base = (name, col = column) => BASE[name][col];
  const values = {};
  for (const name of TOKENS) {
    if (Object.hasOwn(BASE, name)) values[name] = base(name);
    else if (Object.hasOwn(CONSOLE, name)) values[name] = base(CONSOLE[name], darkColumn);
    else {
      const ref = DERIVED[name][theme === 'dark' ? 1 : 0];
      values[name] = Object.hasOwn(BASE, ref) ? base(ref) : ref;
    }
  }
  return Object.freeze(values);
}

/** palette → theme → token → value. */
export const PALETTE_TABLE = Object.freeze(
  Object.fromEntries(
    PALETTES.map((palette) => [palette, Object.freeze({ light: block(palette, 'light'), dark: block(palette, 'dark') })]),
  ),
);

/** The window background of a palette and resolved theme ("#" and six upper-case hex digits). */
export function windowBackground(brand, resolvedTheme) {
  const palette = PALETTES.includes(brand) ? brand : 'toffee';
  return PALETTE_TABLE[palette][resolvedTheme === 'dark' ? 'dark' : 'light'].bg;
}

/** The custom property of a token: --color-surface-2, --color-accent-fill, --shadow-card. */
export function customProperty(token) {
  if (token === 'shadowCard') return '--shadow-card';
  if (token === 'shadowOverlay') return '--shadow-overlay';
  return `--color-${token.replace(/[A-Z0-9]/g, (c) => `-${c.toLowerCase()}`)}`;
}

function declarations(values, scheme, indent) {
  const lines = [`${indent}color-scheme: ${scheme};`];
  for (const token of TOKENS) lines.push(`${indent}${customProperty(token)}: ${values[token]};`);
  return lines.join('\n');
}

/**
 * The style sheet of the palette blocks. toffee light is also the block of a
 * root without data-brand; data-theme="dark" selects the dark block, and
 * without data-theme the dark block follows the system's colour scheme.
 */
export function paletteCss() {
  const out = [];
  for (const palette of PALETTES) {
    const own = `:root[data-brand="${palette}"]`;
    const light = palette === 'toffee' ? `:root,\n${own}` : own;
    const plain = palette === 'toffee' ? [own, ':root:not([data-brand])'] : [own];
    out.push(`${light} {\n${declarations(PALETTE_TABLE[palette].light, 'light', '  ')}\n}`);
    out.push(`${plain.map((s) => `${s}[data-theme="dark"]`).join(',\n')} {\n${declarations(PALETTE_TABLE[palette].dark, 'dark', '  ')}\n}`);
    out.push(
      `@media (prefers-color-scheme: dark) {\n  ${plain.map((s) => `${s}:not([data-theme])`).join(',\n  ')} {\n${declarations(PALETTE_TABLE[palette].dark, 'dark', '    ')}\n  }\n}`,
    );
  }
  return `${out.join('\n\n')}\n`;
}
