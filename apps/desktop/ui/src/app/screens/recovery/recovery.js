// Access recovery on the server-check step: when the form is offered and
// when its button may be pressed.

/** The shortest server password, in UTF-16 units (the script's own length). */
export const RECOVERY_PASSWORD_MIN = 12;

/**
 * True when the report holds the existing-agent check with any message but
 * "existingAgent.absent": an agent is present, half installed, or the check
 * could not run.
 */
export function existingAgentFound(report) {
  const checks = Array.isArray(report?.checks) ? report.checks : [];
  return checks.some((check) => check?.id === 'existingAgent' && check.messageKey !== 'existingAgent.absent');
}

/** The recover button is live for a long enough password while no request runs. */
export function canRecover(password, recovering) {
  return !recovering && typeof password === 'string' && password.length >= RECOVERY_PASSWORD_MIN;
}

/** The button's text key in the `preflight` namespace. */
export function recoverButtonKey(recovering) {
  return recovering ? 'recovery.checking' : 'recovery.use';
}
