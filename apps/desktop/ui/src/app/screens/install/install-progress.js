// The install step's rules: the server password pair, the progress that the
// backend's events build up, the percentage and step counter, the end
// button, the start guard and the completion notice. No DOM.

/** The six steps, in the order the backend runs them. */
export const INSTALL_STEP_IDS = ['upload', 'systemUser', 'config', 'service', 'health', 'deviceKey'];

/** Steps with a hint line under their title. */
export const STEPS_WITH_HINT = ['upload', 'systemUser', 'config'];

/** Lines the log keeps (the last ones). */
const LOG_LIMIT = 200;

/** The shortest server password, in UTF-16 units (the script's own length). */
export const SERVER_PASSWORD_MIN = 12;

/**
 * The password pair as typed, never trimmed: too short (not empty and under
 * the minimum), mismatch (a repeat that differs) and valid (long enough and
 * equal to the repeat).
 */
export function passwordState(password, repeat) {
  const p = typeof password === 'string' ? password : '';
  const r = typeof repeat === 'string' ? repeat : '';
  return {
    tooShort: p !== '' && p.length < SERVER_PASSWORD_MIN,
    mismatch: r !== '' && r !== p,
    valid: p.length >= SERVER_PASSWORD_MIN && p === r,
  };
}

/** Progress before the first event: every step pending. */
export function freshProgress() {
  return {
    steps: Object.fromEntries(INSTALL_STEP_IDS.map((id) => [id, 'pending'])),
    log: [],
    error: null,
    completed: false,
  };
}

const isStep = (id) => typeof id === 'string' && INSTALL_STEP_IDS.includes(id);
const asText = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

function withStep(progress, id, status) {
  return { ...progress, steps: { ...progress.steps, [id]: status } };
}

/**
 * One backend event applied to the progress; answers the new progress (the
 * same object when the event changes nothing). Unknown step ids and kinds
 * are ignored; a failed step also sets the error, whatever its id.
 */
export function applyInstallEvent(progress, event) {
  if (event === null || typeof event !== 'object') return progress;
  switch (event.kind) {
    case 'stepStarted':
      return isStep(event.stepId) ? withStep(progress, event.stepId, 'running') : progress;
    case 'stepFinished':
      return isStep(event.stepId) ? withStep(progress, event.stepId, 'pass') : progress;
    case 'stepFailed': {
      const next = isStep(event.stepId) ? withStep(progress, event.stepId, 'fail') : { ...progress };
      next.error = { code: typeof event.code === 'string' && event.code ? event.code : 'UNKNOWN', message: asText(event.message) };
      return next;
    }
    case 'log': {
      const log = progress.log.length >= LOG_LIMIT ? progress.log.slice(progress.log.length - LOG_LIMIT + 1) : progress.log.slice();
      log.push(logEntry(event));
      return { ...progress, log };
    }
    case 'completed':
      return progress.completed ? progress : { ...progress, completed: true };
    default:
      return progress;
  }
}

/** Log lines the dictionary words (install.logLines.*). */
export const LOG_LINE_KEYS = Object.freeze([
  'download',
  'agent',
  'agentLocal',
  'uploadOverShell',
  'uploaded',
  'installed',
  'userReady',
  'configWritten',
  'servicesStarted',
  'agentHealthy',
  'agentJournal',
  'deviceKeyAdded',
  'keyLoginVerified',
]);

/**
 * A "log" event as the log keeps it: {line, key, values}: the line's text,
 * and, when the event has them, the key of its words in the page's
 * dictionary and their values (as texts).
 */
function logEntry(event) {
  const entry = { line: asText(event.line) };
  if (typeof event.key === 'string' && event.key !== '') {
    entry.key = event.key;
    entry.values = {};
    if (event.values !== null && typeof event.values === 'object' && !Array.isArray(event.values)) {
      for (const [name, value] of Object.entries(event.values)) entry.values[name] = asText(value);
    }
  }
  return entry;
}

/**
 * One kept log line as shown: the dictionary's words for its key, with its
 * values, in the interface language when the page has words for that key;
 * otherwise the line as the backend sent it.
 */
export function logLineText(entry, t) {
  if (LOG_LINE_KEYS.includes(entry.key)) return t(`install:logLines.${entry.key}`, entry.values);
  return entry.line;
}

const countWhere = (progress, test) => INSTALL_STEP_IDS.filter((id) => test(progress.steps[id])).length;

/** Finished steps as a whole percentage: 0, 17, 33, 50, 67, 83 or 100. */
export function installPercent(progress) {
  return Math.round((countWhere(progress, (s) => s === 'pass') / INSTALL_STEP_IDS.length) * 100);
}

/** The progress label's numbers: steps that have begun, out of six. */
export function installCounter(progress) {
  const total = INSTALL_STEP_IDS.length;
  return { current: Math.min(countWhere(progress, (s) => s !== 'pending'), total), total };
}

/** The step that runs now, or null. */
export function runningStep(progress) {
  return INSTALL_STEP_IDS.find((id) => progress.steps[id] === 'running') ?? null;
}

/**
 * After `installAgent` rejected: an error a failed step already reported
 * stays; otherwise the rejection's (already normalized) error is shown.
 */
export function afterRejection(progress, error) {
  return progress.error ? progress : { ...progress, error };
}

/**
 * The end button of the step footer: before the first start the start
 * button (live for a valid pair), then Retry while an error is shown and
 * nothing runs, else "open server setup" (live once completed and not
 * opening).
 */
export function installEndButton({ started, valid, running, completed, opening, error }) {
  if (!started) return { action: 'start', labelKey: 'start', enabled: Boolean(valid) };
  if (error && !running) return { action: 'retry', labelKey: 'retry', enabled: true };
  return { action: 'open', labelKey: 'openSetup', enabled: Boolean(completed) && !opening };
}

/** "Back to checks": shown until completion, disabled while running. */
export function installBackButton({ completed, running }) {
  return { visible: !completed, enabled: !running };
}

/**
 * One press, one installation: `take` answers true once and then false
 * until `release` (Retry) is called.
 */
export function createStartGuard() {
  let taken = false;
  return {
    take() {
      if (taken) return false;
      taken = true;
      return true;
    },
    release() {
      taken = false;
    },
    get taken() {
      return taken;
    },
  };
}

/**
 * The notice posted when an installation finished: one history entry per
 * server (a second installation raises its count), an overlay card when the
 * page is hidden and inside the page otherwise.
 */
export function completionNotice(profile, pageHidden) {
  return {
    id: `install/${profile.id}`,
    kind: 'success',
    titleKey: 'common:notifications.installComplete',
    bodyKey: 'common:notifications.installBody',
    external: Boolean(pageHidden),
  };
}
