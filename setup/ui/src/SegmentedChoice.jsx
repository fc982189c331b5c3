// One choice of a few, as a radio group: a fieldset with its legend, one
// radio input per item inside a label with the item's text, and an
// indicator behind the chosen item that follows it (and is placed again
// when the items change size). The browser's own radio keys apply.
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks';

/**
 * `items`: `{ value, label, lang? }`; `lang` marks a label written in
 * another language than the page. `describedBy`: the id of a note about the
 * whole group. `compact`: the footer's lower, smaller items.
 */
export function SegmentedChoice({ legend, items, value, onChange, disabled = false, describedBy, compact = false }) {
  const name = useId();
  const track = useRef(null);
  const [place, setPlace] = useState(null);

  useLayoutEffect(() => {
    const box = track.current;
    if (!box) return undefined;
    const measure = () => {
      const chosen = box.querySelector('input:checked')?.closest('.kvr-segmented-item');
      if (!chosen || chosen.offsetWidth === 0) {
        setPlace(null);
        return;
      }
      const next = { left: chosen.offsetLeft, top: chosen.offsetTop, width: chosen.offsetWidth, height: chosen.offsetHeight };
      setPlace((now) =>
        now && now.left === next.left && now.top === next.top && now.width === next.width && now.height === next.height
          ? now
          : next,
      );
    };
    measure();
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    for (const item of box.querySelectorAll('.kvr-segmented-item')) observer.observe(item);
    return () => observer.disconnect();
  }, [value, items.map((item) => `${item.value}:${item.label}`).join('\n')]);

  return (
    <fieldset
      class={compact ? 'kvr-segmented kvr-segmented--compact' : 'kvr-segmented'}
      disabled={disabled}
      aria-describedby={describedBy || undefined}
    >
      <legend>{legend}</legend>
      <div class="kvr-segmented-items" ref={track} data-placed={place ? 'true' : undefined}>
        {place && (
          <span
            class="kvr-segmented-indicator"
            aria-hidden="true"
            style={{
              width: `${place.width}px`,
              height: `${place.height}px`,
              transform: `translate(${place.left}px, ${place.top}px)`,
            }}
          />
        )}
        {items.map((item) => (
          <label class="kvr-segmented-item" key={String(item.value)} lang={item.lang}>
            <input
              type="radio"
              name={name}
              value={String(item.value)}
              data-value={String(item.value)}
              checked={item.value === value}
              onChange={(event) => {
                if (event.currentTarget.checked && item.value !== value) onChange?.(item.value);
              }}
            />
            <span>{item.label}</span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}
