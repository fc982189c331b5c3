// The history documents the notifications plug-in's tests read too: what the
// plug-in stores, the page restores, and what it refuses, the page refuses,
// so the two sides keep one set of rules.
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { documentText, NotificationStore } from '../../../src/notifications/store.js';

const folder = resolve(import.meta.dirname, '../../../../../../kvr/notifications/tests/documents');
const documents = (kind) =>
  readdirSync(resolve(folder, kind))
    .filter((name) => name.endsWith('.json'))
    .sort()
    .map((name) => [name, JSON.parse(readFileSync(resolve(folder, kind, name), 'utf8'))]);

// A stored document as the plug-in's load answers it: every optional key
// written, null when absent, and "repeat" left out when absent.
const asLoaded = (document) => ({
  version: document.version,
  dnd: document.dnd,
  history: document.history.map(({ repeat, ...notice }) => ({
    ...(repeat == null ? {} : { repeat }),
    ...notice,
    body: notice.body ?? null,
    progress: notice.progress ?? null,
    duration: notice.duration ?? null,
    cancellable: notice.cancellable ?? null,
    actionable: notice.actionable ?? null,
  })),
});

describe('shared history documents', () => {
  test('both sets are there', () => {
    expect(documents('accept').length).toBeGreaterThan(10);
    expect(documents('refuse').length).toBeGreaterThan(10);
  });

  test.each(documents('accept'))('accept/%s, as load answers it, is restored as stored and saved back the same', (_name, document) => {
    const store = new NotificationStore();
    store.restoreHistory(asLoaded(document), { interruptRunning: false });
    expect(documentText(store.getDocument())).toBe(documentText(document));
    // What the page saves reads back into a fresh store unchanged.
    const again = new NotificationStore();
    again.restoreHistory(JSON.parse(documentText(store.getDocument())), { interruptRunning: false });
    expect(documentText(again.getDocument())).toBe(documentText(document));
  });

  test.each(documents('refuse'))('refuse/%s is refused and nothing is restored', (_name, document) => {
    const store = new NotificationStore();
    expect(() => store.restoreHistory(document)).toThrow('Invalid history');
    expect(store.getSnapshot().history).toEqual([]);
  });
});
