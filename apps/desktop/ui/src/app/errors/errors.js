// The page's one error shape, `PageError` {code, message}. Every failure a
// screen shows has gone through `normalizeError`, which is idempotent, so a
// screen may apply it again to whatever it catches.

// The text form of any value; a value that cannot be turned into text (an
// object without a prototype, a throwing toString) still gives something.
function textOf(value) {
  try {
    return String(value);
  } catch {
    try {
      return JSON.stringify(value) ?? Object.prototype.toString.call(value);
    } catch {
      return Object.prototype.toString.call(value);
    }
  }
}

/** Turns any thrown value into a `PageError`. */
export function normalizeError(error) {
  if (error !== null && typeof error === 'object' && typeof error.code === 'string') {
    return { code: error.code, message: 'message' in error ? textOf(error.message) : '' };
  }
  if (error instanceof Error) return { code: 'UNKNOWN', message: textOf(error.message) };
  return { code: 'UNKNOWN', message: textOf(error) };
}
