// Access recovery on the server-check step: when the form is offered and
// when its button may be pressed.

/** The shortest server password, in UTF-16 units (the script's own length). */
export const RECOVERY_PASSWORD_MIN = 12;

// What the existing-agent check says when there is no agent to recover: none
// on the server, or a `tarnwick` account that is a person's own (recovering
// would write this computer's key for the login user and send the server
// password to whatever listens on the agent's port).
const NO_AGENT = new Set(['existingAgent.absent', 'existingAgent.accountTaken']);

/**
 * True when the report holds the existing-agent check saying an agent is
 * present or half installed, or that the check could not run.
 */
export function existingAgentFound(report) {
  const checks = Array.isArray(report?.checks) ? report.checks : [];
  return checks.some((check) => check?.id === 'existingAgent' && !NO_AGENT.has(check.messageKey));
}

/** The recover button is live for a long enough password while no request runs. */
export function canRecover(password, recovering) {
  return !recovering && typeof password === 'string' && password.length >= RECOVERY_PASSWORD_MIN;
}

/** The button's text key in the `preflight` namespace. */
export function recoverButtonKey(recovering) {
  return recovering ? 'recovery.checking' : 'recovery.use';
}
