// The three palettes, light and dark: 86 tokens each. The style sheet
// src/kit/palettes.css is generated from this table (tools/gen-palettes.js).

export const PALETTE_NAMES = Object.freeze(['toffee', 'cocoa', 'forest']);

export const TOKEN_NAMES = Object.freeze([
  'bg', 'sidebar', 'surface', 'surface2', 'surfaceOverlay', 'border', 'borderStrong', 'text', 'textMuted', 'accent',
  'accentFill', 'accentStrong', 'accentSoft', 'accentInk', 'onAccent', 'primaryFill', 'primaryFillHover', 'primaryBorder',
  'onPrimary', 'onPrimaryHover', 'primaryShade', 'selection', 'onSelection', 'focus', 'navActive', 'navActiveFg',
  'rowCurrent', 'track', 'switchTrack', 'switchKnob', 'switchKnobOn', 'switchBorder', 'iconBg', 'iconFg', 'markItem',
  'markItemDetail', 'success', 'successBg', 'warning', 'warningBg', 'danger', 'dangerBg', 'onDanger', 'dangerFill',
  'dangerFillHover', 'dangerBorder', 'onDangerFill', 'windowClose', 'onWindowClose', 'info', 'infoBg', 'calloutMuted',
  'calloutEdge', 'toastBg', 'toastFg', 'mediaStage', 'onMediaStage', 'qrBg', 'qrFg', 'scrim', 'scrollbar',
  'scrollbarHover', 'consoleBg', 'consoleRaised', 'consoleFg', 'consoleMuted', 'consoleLine', 'consoleEdge',
  'consoleAccent', 'consoleAccentSoft', 'consoleAccentStrong', 'consolePrimaryFillHover', 'consoleSuccess',
  'consoleWarning', 'consoleDanger', 'consoleDangerBg', 'consoleInfoBg', 'consoleSuccessBg', 'consoleWarningBg',
  'consoleCalloutEdge', 'consoleDangerFillHover', 'consoleInfo', 'consoleMarkItem', 'consoleMarkItemDetail',
  'shadowCard', 'shadowOverlay',
]);

// Per palette and theme: toffee light, toffee dark, cocoa light, cocoa dark,
// forest light, forest dark.
const OWN = {
  bg: ['#FBF6F0', '#17100B', '#F6F1EC', '#161210', '#F7F7F2', '#10130E'],
  sidebar: ['#F6EDE4', '#120C08', '#EFE7DE', '#120E0C', '#EAEDE2', '#0C0F0A'],
  surface: ['#FFFFFF', '#221810', '#FFFDFB', '#201A16', '#FFFFFF', '#191E16'],
  surface2: ['#FBF2EA', '#2B1E15', '#F1E9E1', '#29221D', '#EFF1E9', '#20261C'],
  surfaceOverlay: ['#FFFFFF', '#221810', '#FFFDFB', '#201A16', '#FFFFFF', '#191E16'],
  border: ['#F0E0D2', '#3A2A1D', '#E4D8CC', '#39302A', '#DEE3D5', '#2E362A'],
  borderStrong: ['#96887B', '#7C695B', '#8D8277', '#776D66', '#85897D', '#6A7366'],
  text: ['#241611', '#F7ECE2', '#2A211B', '#EFE7DF', '#232619', '#EAF0E4'],
  textMuted: ['#7F6554', '#B69A86', '#736455', '#AE9E90', '#616D5A', '#93A088'],
  accent: ['#E8672E', '#F5813F', '#B5642E', '#D98A4E', '#E8672E', '#F5813F'],
  accentFill: ['#C94B00', '#F5813F', '#B05F29', '#D98A4E', '#C94B00', '#F5813F'],
  accentStrong: ['#AD4004', '#FF9457', '#9C4D12', '#E7A268', '#AD4004', '#FF9457'],
  accentSoft: ['#FBE0D0', '#3A241A', '#EEDFCF', '#322620', '#FBE0D0', '#33241A'],
  accentInk: ['#AE4106', '#F5813F', '#9C4D11', '#D98A4E', '#AE4106', '#F5813F'],
  onAccent: ['#FFFFFF', '#241006', '#FFFFFF', '#241608', '#FFFFFF', '#241006'],
  primaryFillHover: ['#AD4004', '#55311B', '#9C4D12', '#4C3523', '#AD4004', '#4E3620'],
  selection: ['#C94B00', '#C94B00', '#B05F29', '#B05F29', '#C94B00', '#C94B00'],
  onSelection: ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
  focus: ['#C94B00', '#F5813F', '#B05F29', '#D98A4E', '#C94B00', '#F5813F'],
  navActive: ['#FBE0D0', '#33231A', '#EEDFCF', '#2E251F', '#E6EAD8', '#232A1C'],
  navActiveFg: ['#8A3A12', '#F6B79E', '#7A4620', '#E6B58A', '#386B6E', '#A7C9BF'],
  rowCurrent: ['#FDEEE5', '#2F1F16', '#F6EDE3', '#2A211C', '#FDEEE5', '#272118'],
  track: ['#95897E', '#87786F', '#8E8479', '#837971', '#878B7F', '#747E70'],
  iconBg: ['#FCE7DA', '#33231A', '#EFE1D2', '#2E251F', '#E6EAD8', '#232A1C'],
  iconFg: ['#C8531F', '#F6B79E', '#954E20', '#E6B58A', '#386B6E', '#A7C9BF'],
  markItem: ['#33211A', '#FFF4E9', '#33211A', '#FFF4E9', '#33211A', '#FFF4E9'],
  markItemDetail: ['#FFF4E9', '#33211A', '#FFF4E9', '#33211A', '#FFF4E9', '#33211A'],
  success: ['#2A7943', '#5FD08A', '#2A7943', '#5FD08A', '#2A7943', '#5FD08A'],
  successBg: ['#E4F1E7', '#16281C', '#E4F1E7', '#16281C', '#E4F1E7', '#16281C'],
  warning: ['#876501', '#E6B94F', '#876501', '#E6B94F', '#876501', '#E6B94F'],
  warningBg: ['#F7EED3', '#2E2610', '#F7EED3', '#2E2610', '#F7EED3', '#2E2610'],
  danger: ['#C22D3A', '#F7707C', '#C22D3A', '#F7707C', '#C22D3A', '#F7707C'],
  dangerBg: ['#FBE4E6', '#351A1E', '#FBE4E6', '#351A1E', '#FBE4E6', '#351A1E'],
  onDanger: ['#FFFFFF', '#17100B', '#FFFFFF', '#161210', '#FFFFFF', '#10130E'],
  dangerFillHover: ['#AC2A34', '#4C2429', '#AD2B36', '#4C2429', '#AC2C35', '#4C2429'],
  info: ['#2A64A8', '#7FAEEB', '#2A64A8', '#7FAEEB', '#2A64A8', '#7FAEEB'],
  infoBg: ['#E4EDF8', '#172338', '#E4EDF8', '#172338', '#E4EDF8', '#172338'],
  calloutMuted: ['#7D6353', '#B69A86', '#736455', '#AE9E90', '#616D5A', '#93A088'],
  calloutEdge: ['#908276', '#816E60', '#8D8277', '#796F68', '#82867A', '#6A7366'],
  toastBg: ['#241611', '#F7ECE2', '#2A211B', '#EFE7DF', '#232619', '#EAF0E4'],
  toastFg: ['#FBF6F0', '#17100B', '#F6F1EC', '#161210', '#F7F7F2', '#10130E'],
  mediaStage: ['#000000', '#000000', '#000000', '#000000', '#000000', '#000000'],
  onMediaStage: ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
  qrBg: ['#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF', '#FFFFFF'],
  qrFg: ['#000000', '#000000', '#000000', '#000000', '#000000', '#000000'],
  scrim: ['rgba(36, 22, 17, 0.4)', 'rgba(0, 0, 0, 0.6)', 'rgba(42, 33, 27, 0.4)', 'rgba(0, 0, 0, 0.62)', 'rgba(35, 38, 25, 0.4)', 'rgba(0, 0, 0, 0.6)'],
  scrollbar: ['#96887B', '#7C695B', '#8D8277', '#776D66', '#85897D', '#6A7366'],
  scrollbarHover: ['#C94B00', '#F5813F', '#B05F29', '#D98A4E', '#C94B00', '#F5813F'],
  shadowCard: [
    '0 6px 20px rgba(60, 30, 10, 0.08)', '0 8px 28px rgba(0, 0, 0, 0.4)', '0 6px 20px rgba(50, 30, 15, 0.08)',
    '0 8px 28px rgba(0, 0, 0, 0.42)', '0 6px 20px rgba(40, 45, 25, 0.08)', '0 8px 28px rgba(0, 0, 0, 0.42)',
  ],
  shadowOverlay: [
    '0 20px 48px rgba(50, 25, 10, 0.22)', '0 20px 48px rgba(0, 0, 0, 0.55)', '0 20px 48px rgba(40, 25, 12, 0.22)',
    '0 20px 48px rgba(0, 0, 0, 0.55)', '0 20px 48px rgba(30, 40, 20, 0.2)', '0 20px 48px rgba(0, 0, 0, 0.55)',
  ],
};

// Tokens given by rule: light value, dark value (names of other tokens).
const BY_THEME = {
  primaryFill: ['accentFill', 'accentSoft'],
  onPrimary: ['onAccent', 'accentInk'],
  onPrimaryHover: ['onAccent', 'accentStrong'],
  primaryBorder: [null, 'accentFill'],
  primaryShade: ['text', null],
  switchTrack: ['track', 'surface2'],
  switchKnob: ['surface', 'textMuted'],
  switchKnobOn: ['surface', 'accentInk'],
  switchBorder: [null, 'borderStrong'],
  dangerFill: ['danger', 'dangerBg'],
  onDangerFill: ['onDanger', 'danger'],
  dangerBorder: [null, 'danger'],
};

// Console tokens: the palette's dark value of a base token in both themes.
const CONSOLE = {
  consoleBg: 'sidebar', consoleRaised: 'surface2', consoleFg: 'text', consoleMuted: 'textMuted', consoleLine: 'border',
  consoleEdge: 'borderStrong', consoleAccent: 'accent', consoleAccentSoft: 'accentSoft', consoleAccentStrong: 'accentStrong',
  consolePrimaryFillHover: 'primaryFillHover', consoleSuccess: 'success', consoleWarning: 'warning', consoleDanger: 'danger',
  consoleInfo: 'info', consoleSuccessBg: 'successBg', consoleWarningBg: 'warningBg', consoleDangerBg: 'dangerBg',
  consoleInfoBg: 'infoBg', consoleCalloutEdge: 'calloutEdge', consoleDangerFillHover: 'dangerFillHover',
  consoleMarkItem: 'markItem', consoleMarkItemDetail: 'markItemDetail',
};

function build(palette, theme) {
  const column = PALETTE_NAMES.indexOf(palette) * 2 + (theme === 'dark' ? 1 : 0);
  const darkColumn = PALETTE_NAMES.indexOf(palette) * 2 + 1;
  const out = {};
  for (const name of TOKEN_NAMES) {
    if (Object.hasOwn(OWN, name)) out[name] = OWN[name][column];
    else if (Object.hasOwn(CONSOLE, name)) out[name] = OWN[CONSOLE[name]][darkColumn];
    else if (name === 'windowClose') out[name] = '#C22D3A';
    else if (name === 'onWindowClose') out[name] = '#FFFFFF';
  }
  for (const [name, [light, dark]] of Object.entries(BY_THEME)) {
    const from = theme === 'dark' ? dark : light;
    out[name] = from === null ? 'transparent' : out[from];
  }
  return Object.freeze(out);
}

/** PALETTES[palette][theme][token] → CSS value. */
export const PALETTES = Object.freeze(
  Object.fromEntries(PALETTE_NAMES.map((p) => [p, Object.freeze({ light: build(p, 'light'), dark: build(p, 'dark') })])),
);

/** The custom property of a token: surface2 → --color-surface-2, shadowCard → --shadow-card. */
export function tokenProperty(name) {
  if (name === 'shadowCard') return '--shadow-card';
  if (name === 'shadowOverlay') return '--shadow-overlay';
  return `--color-${name.replace(/[A-Z0-9]/g, (c) => `-${c.toLowerCase()}`)}`;
}
