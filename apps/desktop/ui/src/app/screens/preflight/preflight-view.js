// The server-check step as data: placeholders while the checks run, the
// summary chips, one row per check with its message parameters formatted
// for the interface language, and what the buttons may do. The screen
// renders this; server texts stay plain values here and become text nodes.
import { existingAgentFound } from '../recovery/recovery.js';

/** Rows shown while the checks run. */
export const PLACEHOLDER_ROWS = 6;

const SIZE_PARAM = /(Gb|Mb)$/;
const formats = new Map();

function numberFormat(language) {
  let format = formats.get(language);
  if (!format) {
    try {
      format = new Intl.NumberFormat(language, { maximumFractionDigits: 1 });
    } catch {
      format = new Intl.NumberFormat('ru', { maximumFractionDigits: 1 });
    }
    formats.set(language, format);
  }
  return format;
}

/**
 * A check's parameters ready for its message: every parameter whose name
 * ends in "Gb" or "Mb" and whose value is a finite number is written for the
 * language with at most one decimal (2.0 → "2", 33.4 → "33,4" in Russian);
 * every other parameter stays as sent.
 */
export function formatParams(params, language) {
  const out = {};
  if (params === null || typeof params !== 'object') return out;
  for (const [name, value] of Object.entries(params)) {
    out[name] = value;
    if (!SIZE_PARAM.test(name)) continue;
    const textValue = typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';
    if (textValue === '') continue;
    const number = Number(textValue);
    if (Number.isFinite(number)) out[name] = numberFormat(language).format(number);
  }
  return out;
}

/** How many checks of the report have this status. */
function countStatus(report, status) {
  return checksOf(report).filter((check) => check?.status === status).length;
}

function checksOf(report) {
  return Array.isArray(report?.checks) ? report.checks : [];
}

/**
 * The summary chips: passed always, warnings and failures only when there
 * are any. Keys are in the `preflight` namespace.
 */
function summaryChips(report) {
  const chips = [{ status: 'pass', key: 'summaryPassed', count: countStatus(report, 'pass') }];
  const warnings = countStatus(report, 'warn');
  const failures = countStatus(report, 'fail');
  if (warnings > 0) chips.push({ status: 'warn', key: 'summaryWarnings', count: warnings });
  if (failures > 0) chips.push({ status: 'fail', key: 'summaryFailed', count: failures });
  return chips;
}

/** One row per check, in report order. */
function checkRows(report, language) {
  return checksOf(report).map((check, index) => ({
    key: `${index}:${check?.id}`,
    id: String(check?.id ?? ''),
    status: check?.status,
    titleKey: `titles.${check?.id}`,
    messageKey: String(check?.messageKey ?? ''),
    params: formatParams(check?.params, language),
    statusKey: `common:status.${check?.status}`,
  }));
}

/**
 * Everything the screen shows for a state of the step: `report` (or none
 * while loading and after a failure), `error` (or none) and the language.
 */
export function preflightView({ report = null, error = null, language = 'ru' } = {}) {
  const hasReport = report !== null && report !== undefined;
  const canInstall = hasReport && report.canInstall === true;
  return {
    loading: !hasReport && !error,
    showList: hasReport || !error,
    placeholders: hasReport ? 0 : PLACEHOLDER_ROWS,
    rows: hasReport ? checkRows(report, language) : [],
    chips: hasReport ? summaryChips(report) : [],
    blocked: hasReport && !canInstall,
    recovery: hasReport && existingAgentFound(report),
    showError: Boolean(error),
    showRetry: hasReport || Boolean(error),
    canInstall,
  };
}
