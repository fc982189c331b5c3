// A scripted stand-in for the desktop backend behind the shell's injected
// bridge script. The page runs the real bridge; only its transport (the
// message handler it posts to and the delivery function it exposes) is
// replaced, so pages and the bridge module are tested as they ship.
//
//   backend.answer('servers_list', [])              a fixed result
//   backend.answer('ssh_connect', (args, call) => …) computed; a throw rejects
//   backend.reject('server_open', {code, message})  a fixed rejection
//   backend.hold('app_update_check')                answers wait for the test:
//   (await backend.call('app_update_check')).resolve(null)
//   backend.emit('server-left', null)               an event to the listeners
//   (await backend.call('ssh_install_agent')).channel('onEvent').send({…})
//
// Every call lands in `calls` with the caller's window label. Commands
// without an answer reject as the shell rejects unknown commands.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const CHANNEL_MARK = '__TWK_CHANNEL__';
const TOKEN = 'fake-backend';
const DEFAULT_TIMEOUT_MS = 5000;

/** The shell's bridge script, as the shell injects it into every page. */
export const bridgeScript = readFileSync(
  resolve(import.meta.dirname, '../../../../../shell/bridge/bridge.js'),
  'utf8',
).trim();

/**
 * Script that installs the bridge in a page over a fake transport: the page's
 * posts go to `window[postName]`, the backend answers through
 * `window.__TWK_IPC__.d`.
 */
export function fakeShellScript(label, postName) {
  return `window.webkit = { messageHandlers: { twk: { postMessage: (text) => window[${JSON.stringify(postName)}](text) } } };
(${bridgeScript})(${JSON.stringify(TOKEN)}, ${JSON.stringify(label)});`;
}

const withTimeout = (promise, ms, what) =>
  new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
    promise.then(
      (value) => (clearTimeout(timer), done(value)),
      (error) => (clearTimeout(timer), fail(error)),
    );
  });

export class FakeBackend {
  /** Every call the page made, in order: {command, args, label, …}. */
  calls = [];
  /** Events the page sent: {event, payload, target}. */
  emitted = [];
  #answers = new Map();
  #held = new Set();
  #listeners = new Map(); // event -> Set of listener ids
  #waiters = new Set();

  /**
   * `deliver(items)` hands protocol items to the page's bridge: ["r", id, ok,
   * value] answers, ["e", event, payload] events, ["c", channel, message].
   */
  constructor({ label, deliver }) {
    this.label = label;
    this.deliver = deliver;
    this.answer('plugin:event|listen', ({ event, handler }) => {
      if (!this.#listeners.has(event)) this.#listeners.set(event, new Set());
      this.#listeners.get(event).add(handler);
      return handler;
    });
    this.answer('plugin:event|unlisten', ({ event, eventId }) => {
      this.#listeners.get(event)?.delete(eventId);
      return null;
    });
    this.answer('plugin:event|emit', ({ event, payload }) => (this.emitted.push({ event, payload }), null));
    this.answer('plugin:event|emit_to', ({ target, event, payload }) => (this.emitted.push({ event, payload, target }), null));
    this.answer('plugin:window|show', null);
  }

  answer(command, reply) {
    this.#answers.set(command, typeof reply === 'function' ? reply : () => reply);
    this.#held.delete(command);
    return this;
  }

  reject(command, error) {
    return this.answer(command, () => {
      throw error;
    });
  }

  hold(command) {
    this.#held.add(command);
    return this;
  }

  /** Takes one message the page's bridge posted. */
  receive(text) {
    const { t, id, cmd, args } = JSON.parse(text);
    if (t !== TOKEN) throw new Error(`message with a foreign token: ${text}`);
    const call = this.#record(id, cmd, args);
    if (this.#held.has(cmd)) return;
    const reply = this.#answers.get(cmd) ?? (() => {
      throw `Command ${cmd} not found`;
    });
    Promise.resolve()
      .then(() => reply(args, call))
      .then(call.resolve, call.reject)
      .finally(() => this.#notify());
  }

  #notify() {
    for (const waiter of this.#waiters) waiter();
  }

  #record(id, command, args) {
    let settled = false;
    const settle = (ok, value) => {
      if (settled) throw new Error(`${command} was answered twice`);
      settled = true;
      return this.deliver([['r', id, ok, value === undefined ? null : value]]);
    };
    const call = {
      command,
      args,
      label: this.label,
      resolve: (value) => settle(true, value),
      reject: (error) => settle(false, error),
      /** The channel the page passed as argument `key`. */
      channel: (key) => {
        const channelId = args?.[key]?.[CHANNEL_MARK];
        if (channelId === undefined) throw new Error(`${command}: argument ${key} is not a channel`);
        return { send: (message) => this.deliver([['c', channelId, message]]) };
      },
    };
    this.calls.push(call);
    this.#notify();
    return call;
  }

  /** Resolves once `predicate` holds, checked after every call. */
  until(predicate, what, timeout = DEFAULT_TIMEOUT_MS) {
    let waiter;
    const met = new Promise((done) => {
      waiter = () => predicate() && done();
      this.#waiters.add(waiter);
      waiter();
    });
    return withTimeout(met, timeout, what).finally(() => this.#waiters.delete(waiter));
  }

  /** The `nth` (from 1) call of `command`, once the page has made it. */
  async call(command, { nth = 1, timeout } = {}) {
    const matching = () => this.calls.filter((c) => c.command === command);
    await this.until(() => matching().length >= nth, `call ${nth} of ${command}`, timeout);
    return matching()[nth - 1];
  }

  /** Resolves once the page listens to `event`. */
  listening(event, timeout) {
    return this.until(() => this.#listeners.get(event)?.size > 0, `a listener of ${event}`, timeout);
  }

  /** Sends an event to the page's listeners of `event`. */
  emit(event, payload = null) {
    return this.deliver([['e', event, payload]]);
  }
}
