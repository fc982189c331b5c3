// The start-up chain and the manual update check against a scripted service
// whose answers the test releases one by one.
import { afterEach, describe, expect, test } from 'vitest';
import { createWizardChain, visibleScreen } from '../../src/app/flow/wizard-chain.js';

const settle = () => new Promise((done) => setTimeout(done, 0));

function scriptedService() {
  const calls = [];
  const pending = [];
  const call = (name, ...args) => {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
    const entry = { name, args, resolve, reject };
    calls.push(entry);
    pending.push(entry);
    return promise;
  };
  const leftListeners = new Set();
  const cutOffListeners = new Set();
  const service = {
    appUpdate: (startup) => call('appUpdate', startup),
    activeServer: () => call('activeServer'),
    openServer: (id, appearance) => call('openServer', id, appearance),
    latestAgentVersion: () => Promise.resolve('1.0.0'),
    leaveServer: () => call('leaveServer'),
    trustHost: (target, hostKey) => call('trustHost', target, hostKey),
    connect: (target, auth) => call('connect', target, auth),
    disconnect: (sessionId) => call('disconnect', sessionId),
    onServerLeft: (fn) => (leftListeners.add(fn), () => leftListeners.delete(fn)),
    onServerCutOff: (fn) => (cutOffListeners.add(fn), () => cutOffListeners.delete(fn)),
  };
  const next = (name) => {
    const index = pending.findIndex((c) => c.name === name);
    if (index < 0) throw new Error(`no pending ${name}; made: ${calls.map((c) => c.name)}`);
    return pending.splice(index, 1)[0];
  };
  return {
    service,
    calls,
    next,
    names: () => calls.map((c) => c.name),
    leave: () => leftListeners.forEach((fn) => fn()),
    cutOff: (payload) => cutOffListeners.forEach((fn) => fn(payload)),
  };
}

const appearance = { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' };
const offer = { current: '0.4.3', latest: '0.5.0', notesUrl: null, downloadUrl: 'https://x/y.exe', installsItself: true };

let chain;
function mount(scripted, url = 'http://127.0.0.1/index.html') {
  window.happyDOM.setURL(url);
  chain = createWizardChain({ service: scripted.service, appearanceNow: () => appearance, win: window });
  chain.mount();
  return chain;
}
afterEach(() => chain?.unmount());

// Mounted, with no update offer and no last server: the chain rests.
async function mountWithNothingToRestore() {
  const s = scriptedService();
  mount(s);
  s.next('appUpdate').resolve(null);
  await settle();
  s.next('activeServer').resolve(null);
  await settle();
  return s;
}

describe('start-up chain', () => {
  test('no offer: the restore opens the last server with the appearance of now', async () => {
    const s = scriptedService();
    mount(s);
    expect(s.next('appUpdate').args).toEqual([true]);
    s.calls[0].resolve(null);
    await settle();
    s.next('activeServer').resolve('[2001:db8::1]:22');
    await settle();
    expect(chain.get()).toMatchObject({ startupPending: false, restoring: true, restoringHost: '2001:db8::1' });
    expect(visibleScreen(chain.get())).toBe('restoring');
    const open = s.next('openServer');
    expect(open.args).toEqual(['[2001:db8::1]:22', appearance]);
    open.resolve({ url: null });
    await settle();
    expect(visibleScreen(chain.get())).toBe('wizard');
  });

  test('a failed start-up check counts as no offer', async () => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').reject({ code: 'APP_UPDATE_UNREACHABLE', message: '' });
    await settle();
    expect(s.names()).toContain('activeServer');
  });

  test('an offer delays the restore until the dock is done', async () => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(offer);
    await settle();
    expect(chain.get()).toMatchObject({ offer, startupPending: true });
    expect(s.names()).not.toContain('activeServer');
    chain.dockDone();
    expect(chain.get()).toMatchObject({ offer: null, startupPending: false });
    await settle();
    expect(s.names()).toContain('activeServer');
  });

  test('a manual check while the start-up check runs drops the start-up answer and the restore', async () => {
    const s = scriptedService();
    mount(s);
    const startup = s.next('appUpdate');
    window.dispatchEvent(new Event('tarnwick:check-updates'));
    expect(chain.get().updateCheck).toEqual({ kind: 'checking' });
    const manual = s.next('appUpdate');
    expect(manual.args).toEqual([false]);
    startup.resolve(offer);
    await settle();
    expect(chain.get().offer).toBeNull();
    manual.resolve(null);
    await settle();
    expect(chain.get().updateCheck).toEqual({ kind: 'upToDate' });
    chain.closeUpdateCheck();
    await settle();
    expect(s.names()).not.toContain('activeServer');
    expect(visibleScreen(chain.get())).toBe('wizard');
  });

  test('a settings request while server_active runs prevents the restore', async () => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(null);
    await settle();
    window.dispatchEvent(new Event('tarnwick:open-settings'));
    s.next('activeServer').resolve('a:22');
    await settle();
    expect(s.names()).not.toContain('openServer');
    expect(chain.get()).toMatchObject({ restoring: false, step: 'welcome' });
  });

  test('the leave request stops the restore and cleans the address', async () => {
    const s = scriptedService();
    mount(s, 'http://127.0.0.1/index.html?leave=1');
    expect(s.names()).toEqual(['leaveServer', 'appUpdate']);
    expect(window.location.search).toBe('');
    expect(window.location.pathname).toBe('/index.html');
    expect(s.names().filter((n) => n === 'leaveServer')).toHaveLength(1);
    s.next('leaveServer').reject('ignored');
    s.next('appUpdate').resolve(null);
    await settle();
    expect(s.names()).toEqual(['leaveServer', 'appUpdate']);
  });

  // The restore up to the opening, whose answer the test gives.
  async function restoring(s, id = 'example.org:22') {
    s.next('appUpdate').resolve(null);
    await settle();
    s.next('activeServer').resolve(id);
    await settle();
    return s.next('openServer');
  }

  // A failed restore says nothing: the welcome step with the list comes back,
  // where opening the server shows why.
  test.each([
    ['the server is off', { code: 'SSH_UNREACHABLE', message: 'сервер недоступен: connection refused' }],
    ['the host key changed', { code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился: ожидался SHA256:a, получен SHA256:b' }],
    ['the agent refused the token', { code: 'SERVER_TOKEN_REJECTED', message: 'агент не принял токен' }],
    ['a shell failure', 'bridge gone'],
  ])('a failed restore is silent, the welcome step comes back: %s', async (_name, failure) => {
    const s = scriptedService();
    mount(s);
    const seen = [];
    chain.subscribe((state) => seen.push(visibleScreen(state)));
    const open = await restoring(s, '[2001:db8::1]:2222');
    expect(visibleScreen(chain.get())).toBe('restoring');
    open.reject(failure);
    await settle();
    expect(chain.get()).toMatchObject({ restoring: false, serverLeft: false, step: 'welcome', updateCheck: { kind: 'none' } });
    expect(visibleScreen(chain.get())).toBe('wizard');
    expect(seen).not.toContain('servers');
    // Nothing is left of the failure in the state that a screen could show.
    expect(JSON.stringify(chain.get())).not.toContain(typeof failure === 'string' ? failure : failure.code);
  });

  test('an opening that answers an address: the page goes there, without a history entry', async () => {
    const s = scriptedService();
    mount(s);
    const went = [];
    const replace = window.location.replace;
    window.location.replace = (url) => went.push(url);
    try {
      (await restoring(s)).resolve({ url: 'http://127.0.0.1:9/agent' });
      await settle();
    } finally {
      window.location.replace = replace;
    }
    expect(went).toEqual(['http://127.0.0.1:9/agent']);
  });

  test('show the list, then a late success: the welcome step stays, nothing else changes', async () => {
    const s = scriptedService();
    mount(s);
    const open = await restoring(s);
    chain.showList();
    expect(chain.get()).toMatchObject({ restoring: false, step: 'welcome' });
    expect(visibleScreen(chain.get())).toBe('wizard');
    open.resolve({ url: null });
    await settle();
    expect(chain.get()).toMatchObject({ restoring: false, serverLeft: false });
    expect(visibleScreen(chain.get())).toBe('wizard');
  });

  test('show the list, then a late failure: the screen stays as it is', async () => {
    const s = scriptedService();
    mount(s);
    const open = await restoring(s);
    chain.showList();
    const shown = chain.get();
    open.reject({ code: 'SERVER_AGENT_SILENT', message: '' });
    await settle();
    expect(visibleScreen(chain.get())).toBe('wizard');
    expect(chain.get()).toEqual(shown);
  });

  test('no active server: no restoring screen at any time', async () => {
    const s = scriptedService();
    mount(s);
    const seen = [];
    chain.subscribe((state) => seen.push(visibleScreen(state)));
    s.next('appUpdate').resolve(null);
    await settle();
    s.next('activeServer').resolve(null);
    await settle();
    expect(seen).not.toContain('restoring');
    expect(s.names()).not.toContain('openServer');
  });

  test('the restore runs once: a second dock "done" or settings request starts nothing', async () => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(offer);
    await settle();
    chain.dockDone();
    chain.dockDone();
    await settle();
    s.next('activeServer').resolve('a:22');
    await settle();
    s.next('openServer').resolve({ url: null });
    await settle();
    expect(s.names().filter((n) => n === 'activeServer')).toHaveLength(1);
    expect(s.names().filter((n) => n === 'openServer')).toHaveLength(1);
  });

  test('answers after unmount are dropped', async () => {
    const s = scriptedService();
    mount(s);
    chain.unmount();
    s.next('appUpdate').resolve(null);
    await settle();
    expect(s.names()).toEqual(['appUpdate']);
  });

  test.each([
    ['the last server\'s look-up', [], (s) => s.next('activeServer').resolve('a:22'), ['appUpdate', 'activeServer']],
    ['the last server\'s opening', ['activeServer'], (s) => s.next('openServer').reject({ code: 'SSH_TIMEOUT', message: 'no' }), ['appUpdate', 'activeServer', 'openServer']],
  ])('an answer of %s after unmount is dropped', async (_name, before, answer, names) => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(null);
    await settle();
    for (const name of before) {
      s.next(name).resolve('a:22');
      await settle();
    }
    const shown = chain.get();
    chain.unmount();
    answer(s);
    await settle();
    expect(s.names()).toEqual(names);
    expect(chain.get()).toBe(shown);
  });
});

describe('manual update check', () => {
  test.each([
    ['an offer', (c) => c.resolve(offer), { updateCheck: { kind: 'none', found: '0.5.0' }, offer }],
    ['no update', (c) => c.resolve(null), { updateCheck: { kind: 'upToDate' }, offer: null }],
    ['a failure', (c) => c.reject('net down'), { updateCheck: { kind: 'failed', error: { code: 'UNKNOWN', message: 'net down' } }, offer: null }],
  ])('%s', async (_name, answer, expected) => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(null);
    await settle();
    chain.manualCheck();
    answer(s.next('appUpdate'));
    await settle();
    expect(chain.get()).toMatchObject(expected);
  });

  test('closing while checking drops the later answer; a check while an offer is shown does nothing', async () => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(null);
    await settle();
    chain.manualCheck();
    chain.closeUpdateCheck();
    s.next('appUpdate').resolve(offer);
    await settle();
    expect(chain.get()).toMatchObject({ updateCheck: { kind: 'none' }, offer: null });

    chain.manualCheck();
    s.next('appUpdate').resolve(offer);
    await settle();
    const before = s.calls.length;
    chain.manualCheck();
    expect(s.calls.length).toBe(before);
    expect(chain.get().updateCheck).toEqual({ kind: 'none', found: '0.5.0' });
  });
});

describe('screen precedence', () => {
  test('server-left while the wizard is at the install step shows the servers screen; settings bring the welcome step', async () => {
    const s = await mountWithNothingToRestore();
    chain.addServer();
    chain.probed({ target: { host: 'h', port: 22, user: 'root' }, auth: { method: 'password', password: 'p' }, probe: { hostKey: {}, status: { kind: 'known' } }, values: {} });
    s.next('connect').resolve('ssh-1');
    await settle();
    chain.install();
    expect(chain.get().step).toBe('install');
    s.leave();
    expect(visibleScreen(chain.get())).toBe('servers');
    window.dispatchEvent(new Event('tarnwick:open-settings'));
    expect(visibleScreen(chain.get())).toBe('wizard');
    expect(chain.get()).toMatchObject({ serverLeft: false, step: 'welcome' });
  });

  // Server windows that closed by itself, one after the other (server id and
  // error each): the servers screen tells the last one's failure, once.
  test.each([
    ['one window', [['a:22', { code: 'SERVER_AGENT_SILENT', message: 'агент не ответил' }]]],
    [
      'a second window while the first one’s failure is shown',
      [
        ['a:22', { code: 'SERVER_AGENT_SILENT', message: 'агент не ответил' }],
        ['b:22', { code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' }],
      ],
    ],
  ])('a server window that closed by itself says why on the servers screen, once: %s', async (_name, windows) => {
    const s = await mountWithNothingToRestore();
    const shown = [];
    for (const [serverId, error] of windows) {
      s.cutOff({ serverId, ...error });
      s.leave();
      expect(visibleScreen(chain.get())).toBe('servers');
      shown.push(chain.get().leftFailure);
    }
    expect(shown).toEqual(windows.map(([serverId, error]) => ({ serverId, error: expect.objectContaining(error) })));
    // Each failure is a new value, so a list already on screen sees the new one.
    expect(new Set(shown).size).toBe(shown.length);
    chain.addServer();
    expect(chain.get().leftFailure).toBeNull();
    s.leave();
    expect(chain.get().leftFailure).toBeNull();
  });

  test('server-left waits behind the update check screen', async () => {
    const s = scriptedService();
    mount(s);
    chain.manualCheck();
    s.leave();
    expect(visibleScreen(chain.get())).toBe('updateCheck');
    chain.closeUpdateCheck();
    expect(visibleScreen(chain.get())).toBe('servers');
    chain.addServer();
    expect(chain.get()).toMatchObject({ serverLeft: false, step: 'connect' });
  });
});

describe('wizard steps', () => {
  const target = { host: 'example.org', port: 22, user: 'root' };
  const auth = { method: 'password', password: 'pw' };
  const hostKey = { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:abc' };
  const probed = (kind) => ({ target, auth, probe: { hostKey, status: { kind } }, values: { host: 'example.org', port: '22', user: 'root', method: 'password', password: 'pw', keyPath: '', passphrase: 'pp' } });

  async function atFingerprint(kind) {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(null);
    await settle();
    chain.addServer();
    chain.probed(probed(kind));
    return s;
  }

  test('a known key logs in at once; success empties the secrets and lands on the checks', async () => {
    const s = await atFingerprint('known');
    expect(chain.get()).toMatchObject({ step: 'fingerprint', trust: { busy: true, error: null } });
    expect(s.names()).not.toContain('trustHost');
    s.next('connect').resolve('ssh-1');
    await settle();
    expect(chain.get()).toMatchObject({ step: 'preflight', sessionId: 'ssh-1', trust: { busy: false, error: null } });
    expect(chain.get().values).toMatchObject({ password: '', passphrase: '', host: 'example.org' });
    expect(chain.get().probe).toBeUndefined();
  });

  test('the login lands on the checks even when the settings were opened meanwhile', async () => {
    const s = await atFingerprint('new');
    chain.trust();
    s.next('trustHost').resolve(null);
    await settle();
    window.dispatchEvent(new Event('tarnwick:open-settings'));
    expect(chain.get().step).toBe('welcome');
    s.next('connect').resolve('ssh-2');
    await settle();
    expect(chain.get()).toMatchObject({ step: 'preflight', sessionId: 'ssh-2' });
  });

  test('a failure keeps the step with its error; a failure of an attempt for an earlier probe is not shown', async () => {
    const s = await atFingerprint('known');
    s.next('connect').reject({ code: 'SSH_TIMEOUT', message: 'no' });
    await settle();
    expect(chain.get()).toMatchObject({ step: 'fingerprint', trust: { busy: false, error: { code: 'SSH_TIMEOUT', message: 'no' } } });

    chain.trust();
    window.dispatchEvent(new Event('tarnwick:open-settings'));
    chain.addServer();
    chain.probed(probed('new'));
    expect(chain.get().trust).toEqual({ busy: true, error: null });
    s.next('connect').reject({ code: 'SSH_TIMEOUT', message: '' });
    await settle();
    expect(chain.get()).toMatchObject({ step: 'fingerprint', trust: { busy: false, error: null } });
  });

  // A refused sign-in stays on the host-key step with its error, the form's
  // values untouched; Trust runs trust-and-connect again (the trust call
  // too, for a key the probe did not find known).
  test.each([
    ['a wrong password', 'password', 'SSH_AUTH_FAILED'],
    ['a key the server refused', 'key', 'SSH_AUTH_FAILED'],
    ['a key file unreadable at sign-in', 'key', 'SSH_KEY_FILE'],
  ])('%s keeps the host-key step with the error', async (_name, method, code) => {
    const s = scriptedService();
    mount(s);
    s.next('appUpdate').resolve(null);
    await settle();
    chain.addServer();
    const result = probed('new');
    result.values = { ...result.values, method, keyPath: '~/.ssh/id_ed25519' };
    chain.probed(result);
    chain.trust();
    s.next('trustHost').resolve(null);
    await settle();
    s.next('connect').reject({ code, message: 'no' });
    await settle();
    expect(chain.get()).toMatchObject({ step: 'fingerprint', trust: { busy: false, error: { code, message: 'no' } } });
    expect(chain.get().values).toEqual(result.values);
    expect(visibleScreen(chain.get())).toBe('wizard');

    chain.trust();
    expect(chain.get().trust).toEqual({ busy: true, error: null });
    s.next('trustHost').resolve(null);
    await settle();
    s.next('connect').resolve('ssh-3');
    await settle();
    expect(s.names().filter((n) => n === 'trustHost')).toHaveLength(2);
    expect(chain.get()).toMatchObject({ step: 'preflight', sessionId: 'ssh-3' });
  });

  test('a double press of Trust sends one request', async () => {
    const s = await atFingerprint('new');
    chain.trust();
    chain.trust();
    await settle();
    expect(s.names().filter((n) => n === 'trustHost')).toHaveLength(1);
    s.next('trustHost').resolve(null);
    await settle();
    chain.trust();
    await settle();
    expect(s.names().filter((n) => n === 'connect')).toHaveLength(1);
    s.next('connect').resolve('ssh-1');
    await settle();
    expect(chain.get()).toMatchObject({ step: 'preflight', sessionId: 'ssh-1' });
  });

  test('Back and Trust while the login runs do nothing', async () => {
    const s = await atFingerprint('known');
    chain.back();
    chain.trust();
    expect(chain.get().step).toBe('fingerprint');
    expect(s.names().filter((n) => n === 'connect')).toHaveLength(1);
  });

  test.each([
    ['Back from the checks', (c) => c.back(), 'connect'],
    ['access restored', (c) => c.recovered(), 'welcome'],
  ])('%s disconnects without waiting for the answer', async (_name, act, step) => {
    const s = await atFingerprint('known');
    s.next('connect').resolve('ssh-9');
    await settle();
    act(chain);
    expect(chain.get().step).toBe(step);
    s.next('disconnect').reject({ code: 'SSH_SESSION_NOT_FOUND', message: '' });
    await settle();
    expect(chain.get().step).toBe(step);
  });

  test('install, Back to the checks on the same session, and the finished installation', async () => {
    const s = await atFingerprint('known');
    s.next('connect').resolve('ssh-7');
    await settle();
    chain.install();
    expect(chain.get()).toMatchObject({ step: 'install', sessionId: 'ssh-7' });
    chain.back();
    expect(chain.get()).toMatchObject({ step: 'preflight', sessionId: 'ssh-7' });
    chain.install();
    chain.installed();
    expect(chain.get()).toMatchObject({ step: 'install', sessionId: 'ssh-7' });
    expect(s.next('disconnect').args).toEqual(['ssh-7']);
  });
});

describe('the returning user', () => {
  test('the start shows the welcome step at once; with no last server it stays there', async () => {
    const s = scriptedService();
    mount(s);
    const seen = [visibleScreen(chain.get())];
    chain.subscribe((state) => seen.push(visibleScreen(state)));
    expect(chain.get().step).toBe('welcome');
    s.next('appUpdate').resolve(null);
    await settle();
    s.next('activeServer').resolve(null);
    await settle();
    expect(new Set(seen)).toEqual(new Set(['wizard']));
    expect(chain.get().step).toBe('welcome');
  });

  test('access restored on the checks: the session ends and the welcome step comes, no other screen', async () => {
    const s = await mountWithNothingToRestore();
    chain.addServer();
    chain.probed({ target: { host: 'h', port: 22, user: 'root' }, auth: { method: 'password', password: 'p' }, probe: { hostKey: {}, status: { kind: 'known' } }, values: {} });
    s.next('connect').resolve('ssh-9');
    await settle();
    expect(chain.get().step).toBe('preflight');
    const profile = { id: 'h:22', target: { host: 'h', port: 22, user: 'root' }, agentVersion: '0.4.3' };
    chain.recovered(profile);
    expect(chain.get()).toMatchObject({ step: 'welcome', serverLeft: false, restored: profile });
    expect(visibleScreen(chain.get())).toBe('wizard');
    expect(s.next('disconnect').args).toEqual(['ssh-9']);
  });

  // The welcome step keeps the restored server for its list until the list
  // has read it out, and no longer: shown again (a screen over it closed,
  // the settings opened), it says nothing.
  test.each([
    ['the list has said it', (c, profile) => c.restoredSaid(profile)],
    ['the settings were opened', (c) => c.openSettings()],
    ['the user went on to add a server', (c) => c.addServer()],
  ])('the restored server is dropped once %s', async (_name, next) => {
    const s = await mountWithNothingToRestore();
    chain.addServer();
    chain.probed({ target: { host: 'h', port: 22, user: 'root' }, auth: { method: 'password', password: 'p' }, probe: { hostKey: {}, status: { kind: 'known' } }, values: {} });
    s.next('connect').resolve('ssh-9');
    await settle();
    const profile = { id: 'h:22', target: { host: 'h', port: 22, user: 'root' }, agentVersion: '0.4.3' };
    chain.recovered(profile);
    chain.restoredSaid({ ...profile });
    expect(chain.get().restored).toBe(profile);
    next(chain, profile);
    expect(chain.get().restored).toBeUndefined();
  });
});
