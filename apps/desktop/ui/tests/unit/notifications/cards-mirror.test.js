// How the cards page mirrors the plug-in's card queue into its store.
import { describe, expect, test } from 'vitest';
import { CARD_DURATION, createCardsMirror, rendersStore } from '../../../src/cards/cards-page.jsx';
import { NotificationStore } from '../../../src/notifications/store.js';

const item = (id, extra = {}) => ({ id, title: `Card ${id}`, body: null, kind: 'info', status: 'completed', channel: 'external', progress: null, duration: null, cancellable: null, actionable: null, read: false, ...extra });

function mirror() {
  const store = new NotificationStore({ duration: CARD_DURATION });
  const logged = [];
  return { store, logged, cards: createCardsMirror(store, { log: (error) => logged.push(error.message) }) };
}
const shown = (store) => store.getSnapshot().visible.map((n) => n.id);

describe('applySnapshot', () => {
  test('cards are published in-app, actionable, with the card lifetime; a null body stays absent', () => {
    const { store, cards } = mirror();
    cards.applySnapshot({ revision: 3, items: [item('a')] });
    expect(store.get('a')).toMatchObject({ channel: 'in-app', duration: CARD_DURATION, actionable: true, cancellable: false });
    expect('body' in store.get('a')).toBe(false);
    expect(cards.appliedRevision).toBe(3);
  });

  test('a lower revision is ignored, an equal one applied again', () => {
    const { store, cards } = mirror();
    cards.applySnapshot({ revision: 3, items: [item('a')] });
    expect(cards.applySnapshot({ revision: 2, items: [] })).toBe(false);
    expect(shown(store)).toEqual(['a']);
    expect(cards.applySnapshot({ revision: 3, items: [] })).toBe(true);
    expect(shown(store)).toEqual([]);
  });

  test('a card withdrawn and queued again is shown again with its new text', () => {
    const { store, cards } = mirror();
    cards.applySnapshot({ revision: 1, items: [item('a')] });
    cards.applySnapshot({ revision: 2, items: [] });
    cards.applySnapshot({ revision: 3, items: [item('a', { title: 'Again' }), item('b')] });
    expect(shown(store)).toEqual(['a', 'b']);
    expect(store.get('a').title).toBe('Again');
  });

  test('one card the store refuses is logged; the cards after it are still shown', () => {
    const { store, cards, logged } = mirror();
    cards.applySnapshot({ revision: 1, items: [item('a'), item('bad', { title: ' ' }), item('c')] });
    expect(shown(store)).toEqual(['a', 'c']);
    expect(logged).toEqual(['Invalid notification']);
    expect(cards.applying).toBe(false);
  });

  test('an operation card keeps the status and progress of its first snapshot', () => {
    const { store, cards } = mirror();
    cards.applySnapshot({ revision: 1, items: [item('op', { kind: 'operation', status: 'running', progress: 10 }), item('end', { kind: 'operation', status: 'completed', progress: 100 })] });
    expect(store.get('op')).toMatchObject({ status: 'running', progress: 10 });
    expect(store.get('end')).toMatchObject({ status: 'completed', progress: 100 });
    cards.applySnapshot({ revision: 2, items: [item('op', { kind: 'operation', status: 'running', progress: 60 })] });
    cards.applySnapshot({ revision: 3, items: [item('op', { kind: 'operation', status: 'failed', progress: 70 })] });
    expect(store.get('op')).toMatchObject({ status: 'running', progress: 10 });
  });

  test('a grouped card takes the new title, body and count', () => {
    const { store, cards } = mirror();
    cards.applySnapshot({ revision: 1, items: [item('g', { repeat: { count: 1, lastAt: 5 } })] });
    cards.applySnapshot({ revision: 2, items: [item('g', { title: 'Twice', body: 'again', repeat: { count: 2, lastAt: 9 } })] });
    expect(store.get('g')).toMatchObject({ title: 'Twice', body: 'again', repeat: { count: 2, lastAt: 9 } });
  });
});

test.each([
  ['nothing rendered yet', [], false],
  ['one of two rendered', ['a'], false],
  ['both rendered', ['a', 'b'], true],
  ['both, and one on its way out', ['a', 'b', 'z'], true],
])('the stack renders the store: %s', (_, rendered, expected) => {
  const { store, cards } = mirror();
  cards.applySnapshot({ revision: 1, items: [item('a'), item('b')] });
  const root = document.createElement('div');
  for (const id of rendered) {
    const card = document.createElement('article');
    card.className = 'kvr-notice';
    card.dataset.noticeId = id;
    root.append(card);
  }
  expect(rendersStore(root, store)).toBe(expected);
});
