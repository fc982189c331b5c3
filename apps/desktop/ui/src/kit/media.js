// The narrow-screen query: windows narrower than 600 px. Scripts match it;
// style sheets write `@media (--narrow)`, which the build turns into this
// query (tools/palette-plugin.js), so the breakpoint has one definition.
export const NARROW_QUERY = '(max-width: 599.98px)';

/** The custom media name the style sheets use for `NARROW_QUERY`. */
export const NARROW_MEDIA = '--narrow';
