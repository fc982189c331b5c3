// The kit's message format: a small subset of ICU messages. Arguments
// ("{name}") and plural choices ("{count, plural, =0 {…} one {# …} other {…}}")
// with "#" for the choosing number. Messages are parsed once into parts and
// formatted with the language's number format and plural rules.

const CATEGORIES = new Set(['zero', 'one', 'two', 'few', 'many', 'other']);
const NAME_START = /[A-Za-z_]/;
const NAME_PART = /[A-Za-z0-9_]/;
const SPACE = /\s/;

function syntaxError(text, offset, source) {
  return new SyntaxError(`${text} (позиция ${offset}): ${source}`);
}

/**
 * Parses `source` into a list of parts: strings, {arg: name},
 * {plural: name, branches: Map(selector → parts), offset} and {count: true}.
 * Throws a SyntaxError whose text ends with the position and the source.
 */
export function parseMessage(source) {
  const text = String(source);
  let i = 0;

  const fail = (message, at = i) => {
    throw syntaxError(message, at, text);
  };
  const skipSpace = () => {
    while (i < text.length && SPACE.test(text[i])) i++;
  };
  const expect = (char) => {
    if (text[i] !== char) fail(`ожидалась «${char}»`);
    i++;
  };
  const name = (what) => {
    if (i >= text.length || !NAME_START.test(text[i])) fail(`ожидалось ${what}`);
    const start = i++;
    while (i < text.length && NAME_PART.test(text[i])) i++;
    return text.slice(start, i);
  };

  // A run of parts up to the end (top level) or up to the closing brace of a
  // plural branch (left for the caller to consume).
  function parts(inBranch) {
    const out = [];
    let plain = '';
    const flush = () => {
      if (plain) out.push(plain);
      plain = '';
    };
    while (i < text.length) {
      const c = text[i];
      if (c === '{') {
        flush();
        out.push(placeholder());
      } else if (c === '}') {
        if (inBranch) break;
        fail('лишняя «}»');
      } else if (c === '#' && inBranch) {
        flush();
        out.push({ count: true });
        i++;
      } else {
        plain += c;
        i++;
      }
    }
    if (inBranch && i >= text.length) fail('ожидалась «}»');
    flush();
    return out;
  }

  function placeholder() {
    const open = i;
    i++; // "{"
    const arg = name('имя параметра');
    skipSpace();
    if (text[i] === '}') {
      i++;
      return { arg };
    }
    if (text[i] !== ',') fail('ожидалась «}»');
    i++;
    skipSpace();
    const typeAt = i;
    const type = name('тип параметра');
    if (type !== 'plural') fail(`тип «${type}» не поддерживается, есть только plural`, typeAt);
    skipSpace();
    expect(',');
    const branches = new Map();
    for (;;) {
      skipSpace();
      if (i >= text.length) fail('ожидалась «}»');
      if (text[i] === '}') break;
      const selectorAt = i;
      let selector;
      if (text[i] === '=') {
        i++;
        const start = i;
        while (i < text.length && /[0-9]/.test(text[i])) i++;
        if (i === start) fail('ожидалось категория plural');
        selector = `=${text.slice(start, i)}`;
      } else {
        selector = name('категория plural');
        if (!CATEGORIES.has(selector)) fail(`неизвестная категория «${selector}»`, selectorAt);
      }
      if (branches.has(selector)) fail(`категория «${selector}» повторяется`, selectorAt);
      skipSpace();
      expect('{');
      branches.set(selector, parts(true));
      i++; // "}" of the branch
    }
    if (!branches.has('other')) fail(`у plural «${arg}» нет ветви other`, open);
    i++; // "}" of the plural
    return { plural: arg, branches };
  }

  return parts(false);
}

/**
 * Formats parsed parts. `numbers` is an Intl.NumberFormat and `plurals` an
 * Intl.PluralRules of the message's language. Parameters are read from the
 * object's own properties only.
 */
export function formatParts(parts, params, numbers, plurals, count = undefined) {
  let out = '';
  for (const part of parts) {
    if (typeof part === 'string') {
      out += part;
    } else if (part.count) {
      out += numbers.format(count);
    } else if (part.arg !== undefined) {
      const value = own(params, part.arg);
      out += typeof value === 'number' ? numbers.format(value) : String(value);
    } else {
      const value = own(params, part.plural);
      if (typeof value !== 'number' || !Number.isFinite(value)) {
        throw new TypeError(`параметр ${part.plural} — не конечное число`);
      }
      const branch =
        part.branches.get(`=${String(value)}`) ?? part.branches.get(plurals.select(value)) ?? part.branches.get('other');
      out += formatParts(branch, params, numbers, plurals, value);
    }
  }
  return out;
}

function own(params, name) {
  if (params === null || typeof params !== 'object' || !Object.hasOwn(params, name)) {
    throw new TypeError(`нет параметра ${name}`);
  }
  return params[name];
}
