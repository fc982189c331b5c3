// Page fixtures the wizard's browser tests share: the time bound of a group
// of cases, the server-check report with its ten checks, the installed
// server's profile, the install steps and a host key.

// Upper limits for a loaded machine (screenshots and many states make some
// groups slow), not expectations of speed.
export const BOUND = Object.freeze({ timeout: 240_000 });

export const check = (id, status, messageKey, params = {}) => ({ id, status, messageKey, params });

/** The ten checks of a server that passes all; `changes` by check id. */
export const report = (changes = {}) => {
  const checks = [
    check('os', 'pass', 'os.supported', { name: 'Ubuntu 24.04.1 LTS' }),
    check('arch', 'pass', 'arch.supported', { arch: 'x86_64' }),
    check('privileges', 'pass', 'privileges.root'),
    check('disk', 'pass', 'disk.enough', { freeGb: '33.4' }),
    check('memory', 'pass', 'memory.enough', { totalGb: '2.0' }),
    check('systemd', 'pass', 'systemd.present'),
    check('internet', 'pass', 'internet.online'),
    check('time', 'pass', 'time.synced'),
    check('storage', 'pass', 'storage.ok', { device: '/dev/sda1' }),
    check('existingAgent', 'pass', 'existingAgent.absent'),
  ].map((c) => (changes[c.id] ? { ...c, ...changes[c.id] } : c));
  return { checks, canInstall: !checks.some((c) => c.status === 'fail') };
};

export const PROFILE = Object.freeze({
  id: '203.0.113.7:22',
  target: { host: '203.0.113.7', port: 22, user: 'root' },
  installedAt: 1765670400,
  agentVersion: '0.4.3',
});

export const STEP_IDS = Object.freeze(['upload', 'systemUser', 'config', 'service', 'health', 'deviceKey']);

export const ED25519 = Object.freeze({ algorithm: 'ssh-ed25519', fingerprint: 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8' });
