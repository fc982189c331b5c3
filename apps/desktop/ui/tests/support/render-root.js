// An element of its own for each test to render into, emptied (its tree
// unmounted, so effects clean up) and removed after the test.
import { render } from 'preact';
import { afterEach, beforeEach } from 'vitest';

export function renderRoot() {
  let element = null;
  beforeEach(() => {
    element = document.createElement('div');
    document.body.append(element);
  });
  afterEach(() => {
    render(null, element);
    element.remove();
  });
  return () => element;
}
