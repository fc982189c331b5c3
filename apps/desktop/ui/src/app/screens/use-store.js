// One hook for the page's small stores (get / subscribe).
import { useEffect, useState } from 'preact/hooks';

export function useStore(store) {
  const [value, setValue] = useState(() => store.get());
  useEffect(() => {
    const stop = store.subscribe(() => setValue(store.get()));
    setValue(store.get());
    return stop;
  }, [store]);
  return value;
}
