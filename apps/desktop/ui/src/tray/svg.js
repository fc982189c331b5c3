// Icons that arrive in the tray menu snapshot are outside input: they are
// parsed as SVG documents and copied element by element through an
// allow-list, never given to innerHTML. Scripts, event handlers,
// foreignObject, links, styles and any value that reaches out (url(),
// javascript:) or carries markup are left behind.

import { SVG_NS } from '../kit/icon-paths.js';

const ELEMENTS = new Set(['svg', 'g', 'path', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'rect']);

const ATTRIBUTES = new Set([
  'viewBox', 'd', 'cx', 'cy', 'r', 'rx', 'ry', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'width', 'height', 'points',
  'fill', 'fill-rule', 'fill-opacity', 'clip-rule', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin',
  'stroke-miterlimit', 'stroke-opacity', 'opacity', 'transform',
]);

const UNSAFE_VALUE = /url\(|javascript:|[<>]/i;

function copy(source, doc) {
  if (source.namespaceURI !== SVG_NS || !ELEMENTS.has(source.localName)) return null;
  const out = doc.createElementNS(SVG_NS, source.localName);
  for (const attribute of source.attributes) {
    if (attribute.namespaceURI !== null || !ATTRIBUTES.has(attribute.localName)) continue;
    if (UNSAFE_VALUE.test(attribute.value)) continue;
    out.setAttribute(attribute.localName, attribute.value);
  }
  for (const child of source.children) {
    const copied = copy(child, doc);
    if (copied) out.appendChild(copied);
  }
  return out;
}

/**
 * The allowed part of an SVG text as an `svg` element of `doc`, sized by its
 * container and hidden from assistive technology; null when the text is not
 * SVG or its root is not `svg`.
 */
export function sanitizeSvg(text, doc = globalThis.document) {
  let parsed;
  try {
    parsed = new doc.defaultView.DOMParser().parseFromString(String(text), 'image/svg+xml');
  } catch {
    return null;
  }
  const root = parsed.documentElement;
  if (!root || parsed.getElementsByTagName('parsererror').length > 0) return null;
  if (root.namespaceURI !== SVG_NS || root.localName !== 'svg') return null;
  const svg = copy(root, doc);
  svg.removeAttribute('width');
  svg.removeAttribute('height');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  return svg;
}
