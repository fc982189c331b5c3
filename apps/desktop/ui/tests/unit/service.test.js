// ServerSetupService over the shell's bridge and a fake backend: one command
// per operation, with the exact argument object.
import { describe, expect, test } from 'vitest';
import { createServerSetupService } from '../../src/app/flow/service.js';
import { fakeShell } from '../support/page-shell.js';

const target = { host: 'example.org', port: 22, user: 'root' };
const hostKey = { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:abc' };
const auth = { method: 'password', password: 'pw' };
const appearance = { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' };

describe('ServerSetupService', () => {
  test.each([
    ['probeHost', [target], 'ssh_probe_host', { target }, { hostKey, status: { kind: 'new' } }, { hostKey, status: { kind: 'new' } }],
    ['trustHost', [target, hostKey], 'ssh_trust_host', { target, hostKey }, null, undefined],
    ['connect', [target, auth], 'ssh_connect', { target, auth }, 'ssh-1', 'ssh-1'],
    ['runPreflight', ['ssh-1'], 'ssh_run_preflight', { sessionId: 'ssh-1' }, { checks: [], canInstall: true }, { checks: [], canInstall: true }],
    ['recoverAccess', ['ssh-1', 'secret'], 'server_recover_access', { sessionId: 'ssh-1', password: 'secret' }, { id: 'a:22' }, { id: 'a:22' }],
    ['listServers', [], 'servers_list', {}, [], []],
    ['openServer', ['a:22', appearance], 'server_open', { serverId: 'a:22', appearance }, { url: null }, { url: null }],
    ['latestAgentVersion', [], 'agent_latest_version', {}, '1.2.3', '1.2.3'],
    ['activeServer', [], 'server_active', {}, null, null],
    ['appUpdate', [], 'app_update_check', { startup: false }, null, null],
    ['appUpdate', [true], 'app_update_check', { startup: true }, null, null],
    ['dismissAppUpdate', [], 'app_update_later', {}, null, undefined],
    ['installAppUpdate', ['0.5.0'], 'app_update_install', { requested: '0.5.0' }, null, undefined],
    ['leaveServer', [], 'server_leave', {}, null, undefined],
    ['forgetServer', ['a:22'], 'server_forget', { serverId: 'a:22' }, null, undefined],
    ['updateAgent', ['a:22'], 'server_update_agent', { serverId: 'a:22' }, { id: 'a:22' }, { id: 'a:22' }],
    ['disconnect', ['ssh-1'], 'ssh_disconnect', { sessionId: 'ssh-1' }, null, undefined],
    ['pickKeyFile', [], 'plugin:dialog|open', { options: { multiple: false, directory: false } }, '/root/.ssh/id_ed25519', '/root/.ssh/id_ed25519'],
  ])('%s calls %s once with its exact arguments', async (operation, args, command, sent, answer, handedBack) => {
    const backend = fakeShell().answer(command, answer);
    const service = createServerSetupService();
    await expect(service[operation](...args)).resolves.toEqual(handedBack);
    expect(backend.calls.map((c) => [c.command, c.args])).toEqual([[command, sent]]);
  });

  test('can pick files', () => {
    expect(createServerSetupService().canPickFiles).toBe(true);
  });

  test.each([[null], [['/a', '/b']], [{ path: '/a' }], [7]])('a dialog answer that is not a text (%j) is a cancel', async (answer) => {
    fakeShell().answer('plugin:dialog|open', answer);
    await expect(createServerSetupService().pickKeyFile()).resolves.toBeNull();
  });

  test.each([
    [{ code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' }, { code: 'SSH_TIMEOUT', message: 'сервер не ответил вовремя' }],
    [{ code: 'SERVER_NOT_FOUND' }, { code: 'SERVER_NOT_FOUND', message: '' }],
    ['Command servers_list not allowed by ACL', { code: 'UNKNOWN', message: 'Command servers_list not allowed by ACL' }],
  ])('a rejection %j comes back as a PageError', async (rejection, expected) => {
    fakeShell().reject('servers_list', rejection);
    await expect(createServerSetupService().listServers()).rejects.toEqual(expected);
  });

  test('an unknown command rejects as UNKNOWN with the shell text', async () => {
    fakeShell();
    await expect(createServerSetupService().appUpdate(true)).rejects.toEqual({ code: 'UNKNOWN', message: 'Command app_update_check not found' });
  });

  test('install events reach the handler in the backend order', async () => {
    const backend = fakeShell().hold('ssh_install_agent');
    const service = createServerSetupService();
    const seen = [];
    const result = service.installAgent('ssh-1', appearance, 'server-password', (event) => seen.push(event));
    const call = await backend.call('ssh_install_agent');
    expect(call.args).toMatchObject({ sessionId: 'ssh-1', appearance, serverPassword: 'server-password' });
    expect(Object.keys(call.args)).toEqual(['sessionId', 'appearance', 'serverPassword', 'onEvent']);
    const events = [
      { kind: 'stepStarted', stepId: 'upload' },
      { kind: 'log', line: 'ok' },
      { kind: 'stepFinished', stepId: 'upload' },
      { kind: 'completed' },
    ];
    for (const event of events) call.channel('onEvent').send(event);
    call.resolve({ id: 'a:22' });
    await expect(result).resolves.toEqual({ id: 'a:22' });
    expect(seen).toEqual(events);
  });

  test('server-left calls back with no arguments until stopped, also when stopped early', async () => {
    const backend = fakeShell();
    const service = createServerSetupService();
    const seen = [];
    const stop = service.onServerLeft((...args) => seen.push(args));
    await backend.listening('server-left');
    await backend.emit('server-left', { ignored: true });
    stop();
    await backend.emit('server-left');
    expect(seen).toEqual([[]]);

    const early = service.onServerLeft(() => seen.push('late'));
    early();
    await backend.until(() => backend.calls.filter((c) => c.command === 'plugin:event|unlisten').length === 2, 'the early stop');
    await backend.emit('server-left');
    expect(seen).toEqual([[]]);
  });
});
