// The two drawings of the welcome step the kit's icon set does not carry, in
// the same 24-unit stroke style.
const PATHS = {
  lock: ['M5 11h14a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-7a2 2 0 0 1 2-2Z', 'M7 11V7a5 5 0 0 1 10 0v4'],
  'arrow-forward': ['M5 12h14', 'm12 5 7 7-7 7'],
};

export function Glyph({ name, size = 20 }) {
  return (
    <svg
      class="wisp-icon twk-glyph"
      data-icon={name}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {PATHS[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
