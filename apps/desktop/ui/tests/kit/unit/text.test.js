// The kit's texts: message format, plurals, errors and both dictionaries.
import { describe, expect, test } from 'vitest';
import { parseMessage } from '../../../src/kit/message-format.js';
import {
  createKitText,
  KIT_DICTIONARY,
  kitLanguage,
  kitText,
  NOTIFICATION_KIT_DICTIONARY,
  notificationKitText,
} from '../../../src/kit/text.jsx';

const NB = '\u00A0';

describe('plurals and numbers', () => {
  test.each([
    ['ru', 1, `1${NB}час`],
    ['ru', 3, `3${NB}часа`],
    ['ru', 5, `5${NB}часов`],
    ['ru', 21, `21${NB}час`],
    ['ru', 1.5, `1,5${NB}часа`],
    ['ru', 11, `11${NB}часов`],
    ['en', 1, `1${NB}hour`],
    ['en', 2, `2${NB}hours`],
    ['en', 1.5, `1.5${NB}hours`],
  ])('%s units.hour.long with %s', (lang, count, text) => {
    expect(kitText(lang, 'units.hour.long', { count })).toBe(text);
  });

  test('percent is one word in English for every count', () => {
    expect([1, 2, 5].map((count) => kitText('en', 'units.percent.long', { count }))).toEqual([
      `1${NB}percent`,
      `2${NB}percent`,
      `5${NB}percent`,
    ]);
  });

  test('numbers use the language grouping', () => {
    expect(kitText('ru', 'units.byte', { value: 1234 })).toBe(`${new Intl.NumberFormat('ru').format(1234)}${NB}Б`);
    expect(kitText('ru', 'units.byte', { value: 1234 })).not.toContain(',');
    expect(kitText('en', 'units.byte', { value: 1234 })).toBe(`1,234${NB}B`);
  });

  test('an exact branch wins over the category, and # is the number', () => {
    const text = createKitText({ ru: {}, en: { m: '{n, plural, =0 {none} one {# item} other {# items}}' } });
    expect([0, 1, 7].map((n) => text('en', 'm', { n }))).toEqual(['none', '1 item', '7 items']);
  });

  test('arguments are written as text, never interpreted', () => {
    expect(kitText('en', 'tray.open', { product: '<b>Tarnwick</b>' })).toBe('Open <b>Tarnwick</b>');
  });
});

describe('lookup errors', () => {
  test.each([
    [() => kitText('de', 'common.close'), RangeError, 'язык de не входит в ru, en'],
    [() => kitText('ru', 'common.nope'), RangeError, 'нет строки common.nope'],
    [() => kitText('ru', '__proto__'), RangeError, 'нет строки __proto__'],
    [() => kitText('ru', 'constructor'), RangeError, 'нет строки constructor'],
    [() => kitText('ru', 'toString'), RangeError, 'нет строки toString'],
    [() => kitText('ru', 'tray.open', {}), TypeError, 'нет параметра product'],
    [() => kitText('ru', 'tray.open', Object.create({ product: 'inherited' })), TypeError, 'нет параметра product'],
    [() => kitText('ru', 'units.hour.long', { count: '3' }), TypeError, 'параметр count — не конечное число'],
    [() => kitText('ru', 'units.hour.long', { count: Number.NaN }), TypeError, 'параметр count — не конечное число'],
    [() => kitText('ru', 'units.hour.long', { count: Infinity }), TypeError, 'параметр count — не конечное число'],
  ])('%#', (call, kind, message) => {
    expect(call).toThrow(kind);
    expect(call).toThrow(message);
  });
});

describe('syntax errors carry the position and the source', () => {
  test.each([
    ['a}', 'лишняя «}» (позиция 1): a}'],
    ['{', 'ожидалось имя параметра (позиция 1): {'],
    ['{ x}', 'ожидалось имя параметра (позиция 1): { x}'],
    ['{1}', 'ожидалось имя параметра (позиция 1): {1}'],
    ['{x', 'ожидалась «}» (позиция 2): {x'],
    ['{x y}', 'ожидалась «}» (позиция 3): {x y}'],
    ['{x,}', 'ожидалось тип параметра (позиция 3): {x,}'],
    ['{x, select, a {b}}', 'тип «select» не поддерживается, есть только plural (позиция 4): {x, select, a {b}}'],
    ['{x, plural other {a}}', 'ожидалась «,» (позиция 11): {x, plural other {a}}'],
    ['{x, plural, few {a} lots {b} other {c}}', 'неизвестная категория «lots» (позиция 20): {x, plural, few {a} lots {b} other {c}}'],
    ['{x, plural, one {a} one {b} other {c}}', 'категория «one» повторяется (позиция 20): {x, plural, one {a} one {b} other {c}}'],
    ['{x, plural, =1 {a} =1 {b} other {c}}', 'категория «=1» повторяется (позиция 19): {x, plural, =1 {a} =1 {b} other {c}}'],
    ['{x, plural, one {a}}', 'у plural «x» нет ветви other (позиция 0): {x, plural, one {a}}'],
    ['{x, plural, = {a} other {b}}', 'ожидалось категория plural (позиция 13): {x, plural, = {a} other {b}}'],
    ['{x, plural, one a}', 'ожидалась «{» (позиция 16): {x, plural, one a}'],
    ['{x, plural, other {a}', 'ожидалась «}» (позиция 21): {x, plural, other {a}'],
    ['{x, plural, other {a', 'ожидалась «}» (позиция 20): {x, plural, other {a'],
  ])('%s', (source, message) => {
    let error;
    try {
      parseMessage(source);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(SyntaxError);
    expect(error.message).toBe(message);
  });

  test('white space is allowed before a closing brace, around commas and between branches', () => {
    expect(() => parseMessage('{ n }')).toThrow(SyntaxError);
    expect(parseMessage('{n }')).toEqual([{ arg: 'n' }]);
    const text = createKitText({ ru: {}, en: { m: '{ n , plural ,\n one {#}\n other {# s} }'.replace('{ n', '{n') } });
    expect(text('en', 'm', { n: 2 })).toBe('2 s');
  });

  test('# outside a plural is plain text', () => {
    expect(parseMessage('#1 {n}')).toEqual(['#1 ', { arg: 'n' }]);
  });
});

describe('dictionaries', () => {
  const keys = (lang, dict = KIT_DICTIONARY) => Object.keys(dict[lang]).sort();

  test('Russian and English have the same keys; the notification copy adds the notification group', () => {
    expect(keys('ru')).toEqual(keys('en'));
    for (const lang of ['ru', 'en']) {
      const extra = keys(lang, NOTIFICATION_KIT_DICTIONARY).filter((k) => !Object.hasOwn(KIT_DICTIONARY[lang], k));
      expect(extra.every((k) => k.startsWith('notifications.'))).toBe(true);
      expect(extra.length).toBeGreaterThan(0);
      for (const k of keys(lang)) expect(NOTIFICATION_KIT_DICTIONARY[lang][k]).toBe(KIT_DICTIONARY[lang][k]);
    }
  });

  test('every message parses', () => {
    for (const lang of ['ru', 'en']) {
      for (const [key, message] of Object.entries(NOTIFICATION_KIT_DICTIONARY[lang])) {
        expect(() => parseMessage(message), `${lang} ${key}`).not.toThrow();
      }
    }
  });

  test('numbers and units are joined by a no-break space', () => {
    for (const lang of ['ru', 'en']) {
      for (const [key, message] of Object.entries(KIT_DICTIONARY[lang])) {
        if (!key.startsWith('units.')) continue;
        expect(message, `${lang} ${key}`).not.toMatch(/(#|\{count\}|\{value\}) /);
      }
    }
  });

  test.each([
    ['ru', 'window.restore', 'Восстановить'],
    ['en', 'progress.running', 'In progress'],
    ['ru', 'progress.running', 'Идёт'],
    ['en', 'about.updateFailed', 'Couldn’t check for updates. Check your internet connection and try again.'],
    ['ru', 'tray.minimizedHint', 'Значок Tarnwick — в области уведомлений на панели. Если его не видно, раскройте там скрытые значки или проверьте, что панель показывает значки приложений.'],
  ])('%s %s', (lang, key, text) => {
    expect(kitText(lang, key)).toBe(text);
  });

  test('notification texts are looked up in the notification copy only', () => {
    expect(notificationKitText('ru', 'notifications.history')).toBe('История уведомлений');
    expect(notificationKitText('en', 'notifications.open')).toBe('Details');
    expect(() => kitText('en', 'notifications.open')).toThrow('нет строки notifications.open');
  });

  test.each([
    ['ru', 'ru'],
    ['en', 'en'],
    ['de', 'en'],
    [undefined, 'en'],
    ['__proto__', 'en'],
  ])('page language %s speaks %s', (page, kit) => {
    expect(kitLanguage(page)).toBe(kit);
  });
});
