// Text rules of notices, the same as the history store's: blank means empty
// after trimming the characters with the Unicode White_Space property (not
// what JavaScript's trim removes: it also strips U+FEFF, which the store
// keeps), lengths are UTF-8 bytes, and a text must be well-formed UTF-16.

const WHITE_SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
  0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

/** True when `text` holds nothing but Unicode white space. */
function isBlank(text) {
  for (let i = 0; i < text.length; i += 1) {
    if (!WHITE_SPACE.has(text.charCodeAt(i))) return false;
  }
  return true;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** True when `text` holds no unpaired UTF-16 surrogate. */
function isWellFormed(text) {
  return typeof text.isWellFormed === 'function' ? text.isWellFormed() : !LONE_SURROGATE.test(text);
}

/** Length of a well-formed text in UTF-8 bytes. */
function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

/** A text of at most `limit` UTF-8 bytes that is well-formed and, unless `blankAllowed`, not blank. */
export function validText(text, limit, { blankAllowed = false } = {}) {
  return typeof text === 'string' && isWellFormed(text) && utf8Length(text) <= limit && (blankAllowed || !isBlank(text));
}
