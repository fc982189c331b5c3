// `ServerSetupService`: the one object through which the main page's screens
// reach the backend. Each operation is exactly one backend call with an exact
// argument object; a rejection comes back as a `PageError`, a result as sent.
import { createChannel, invoke, subscribe } from '../../bridge/index.js';
import { normalizeError } from '../errors/errors.js';

/**
 * `transport` binds the shell: call(name, args) → promise; subscribe(event,
 * handler) → stop function (usable before the listener is in place);
 * channel(handler) → an object passed as a command argument.
 */
export function createServerSetupService(transport = bridgeTransport) {
  const call = async (name, args) => {
    try {
      return await transport.call(name, args);
    } catch (error) {
      throw normalizeError(error);
    }
  };
  const nothing = async (name, args) => {
    await call(name, args);
  };

  return Object.freeze({
    canPickFiles: true,
    probeHost: (target) => call('ssh_probe_host', { target }),
    trustHost: (target, hostKey) => nothing('ssh_trust_host', { target, hostKey }),
    connect: (target, auth) => call('ssh_connect', { target, auth }),
    runPreflight: (sessionId) => call('ssh_run_preflight', { sessionId }),
    installAgent: (sessionId, appearance, serverPassword, onEvent) => {
      let channel;
      try {
        channel = transport.channel(onEvent);
      } catch (error) {
        return Promise.reject(normalizeError(error));
      }
      return call('ssh_install_agent', { sessionId, appearance, serverPassword, onEvent: channel });
    },
    recoverAccess: (sessionId, password) => call('server_recover_access', { sessionId, password }),
    listServers: () => call('servers_list', {}),
    openServer: (serverId, appearance) => call('server_open', { serverId, appearance }),
    latestAgentVersion: () => call('agent_latest_version', {}),
    activeServer: () => call('server_active', {}),
    appUpdate: (startup = false) => call('app_update_check', { startup }),
    dismissAppUpdate: () => nothing('app_update_later', {}),
    installAppUpdate: (requested) => nothing('app_update_install', { requested }),
    leaveServer: () => nothing('server_leave', {}),
    onServerLeft: (callback) => transport.subscribe('server-left', () => callback()),
    // A server window that closed by itself (its page or connection died):
    // {serverId, code, message}, just before "server-left".
    onServerCutOff: (callback) => transport.subscribe('server-cut-off', (payload) => callback(payload)),
    forgetServer: (serverId) => nothing('server_forget', { serverId }),
    updateAgent: (serverId) => call('server_update_agent', { serverId }),
    disconnect: (sessionId) => nothing('ssh_disconnect', { sessionId }),
    pickKeyFile: async () => {
      const chosen = await call('plugin:dialog|open', { options: { multiple: false, directory: false } });
      return typeof chosen === 'string' ? chosen : null;
    },
  });
}

/** The desktop shell's bridge. */
const bridgeTransport = Object.freeze({
  call: (name, args) => invoke(name, args),
  subscribe: (event, handler) => subscribe(event, handler),
  channel: (handler) => createChannel(handler),
});
