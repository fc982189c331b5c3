// The pages' icon set: 24-unit line icons in the current colour, hidden from
// assistive technology (the control around them carries the name).
import { ICON_PATHS as PATHS } from './icon-paths.js';

/** An icon by name; `size` in pixels (style sheets may resize it). */
export function Icon({ name, ...rest }) {
  const paths = Object.hasOwn(PATHS, name) ? PATHS[name] : null;
  if (!paths) throw new RangeError(`нет значка ${name}`);
  return <IconDrawing name={name} paths={paths} {...rest} />;
}

/**
 * A drawing in the icon set's 24-unit stroke style from its own `paths`:
 * for pages whose few extra drawings the set does not carry.
 */
export function IconDrawing({ name, paths, size = 20, className, ...rest }) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      class={['wisp-icon', className].filter(Boolean).join(' ')}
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
      {...rest}
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

/** The kit's spinner: a ring with a moving arc, paused with the motion loops. */
export function Spinner({ className = 'wisp-spinner', size = 16 }) {
  return (
    <svg class={className} width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <circle class="wisp-spinner__track" cx="8" cy="8" r="6.25" fill="none" stroke-width="1.75" />
      <circle class="wisp-spinner__arc" cx="8" cy="8" r="6.25" fill="none" stroke-width="1.75" stroke-linecap="round" pathLength="100" stroke-dasharray="28 100" />
    </svg>
  );
}
