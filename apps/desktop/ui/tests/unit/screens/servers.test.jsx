// The server list: its version rule, the host of a server id, the busy set
// of its operations, and the list's behaviour against a service whose
// answers the test gives one by one.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, test } from 'vitest';
import { createTranslation, DICTIONARIES, TranslationProvider } from '../../../src/app/texts/i18n.jsx';
import { ServerList } from '../../../src/app/screens/servers/ServerList.jsx';
import { createServerActions } from '../../../src/app/screens/servers/server-actions.js';
import { hostOfServerId, isAgentOutdated } from '../../../src/app/screens/servers/server-rules.js';
import { renderRoot } from '../../support/render-root.js';

describe('isAgentOutdated', () => {
  test.each([
    ['0.4.3', '0.4.10', true],
    ['0.4.10', '0.4.3', false],
    ['0.4.3', '0.4.3', false],
    ['0.4.3-rc1', '0.4.3', false],
    ['0.4.2', '0.4.3-rc.1', true],
    ['0.4.3+build.7', '0.5.0', true],
    [' 0.4.3 ', '1.0.0', true],
    ['dev', '0.5.0', false],
    ['1.2', '1.3.0', false],
    ['1.2.3.4', '9.0.0', false],
    ['v1.2.3', '9.0.0', false],
    ['0.4.3', '', false],
    ['0.4.3', null, false],
    ['1.9.9', '2.0.0', true],
    ['2.0.0', '1.99.99', false],
  ])('installed %j, latest %j → %s', (installed, latest, expected) => {
    expect(isAgentOutdated(installed, latest)).toBe(expected);
  });
});

describe('hostOfServerId', () => {
  test.each([
    ['example.org:22', 'example.org'],
    ['[2001:db8::1]:2222', '2001:db8::1'],
    ['2001:db8::1:22', '2001:db8::1'],
    ['plain', 'plain'],
    [':22', ''],
  ])('%j → %j', (id, host) => expect(hostOfServerId(id)).toBe(host));
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('busy servers are a set', () => {
  test('two overlapping operations keep their own busy marking; a busy server starts nothing', async () => {
    const actions = createServerActions();
    const a = deferred();
    const b = deferred();
    const first = actions.run('a:22', 'update', () => a.promise);
    const second = actions.run('b:22', 'open', () => b.promise);
    expect(await actions.run('a:22', 'forget', () => Promise.resolve())).toBeNull();
    expect([actions.busy('a:22'), actions.busy('b:22'), actions.anyBusy()]).toEqual(['update', 'open', true]);
    b.resolve('opened');
    expect(await second).toEqual({ ok: true, value: 'opened' });
    expect([actions.busy('a:22'), actions.busy('b:22'), actions.anyBusy()]).toEqual(['update', null, true]);
    a.reject({ code: 'SERVER_UPDATE_FAILED', message: 'агент ответил 500' });
    expect(await first).toEqual({ ok: false, error: { code: 'SERVER_UPDATE_FAILED', message: 'агент ответил 500' } });
    expect(actions.anyBusy()).toBe(false);
  });

  test('answers after dispose change nothing', async () => {
    let changes = 0;
    const actions = createServerActions(() => (changes += 1));
    const a = deferred();
    const run = actions.run('a:22', 'open', () => a.promise);
    const before = changes;
    actions.dispose();
    a.resolve('late');
    expect(await run).toEqual({ stale: true });
    expect(changes).toBe(before);
  });
});

const ALPHA = { id: 'alpha.example:22', target: { host: 'alpha.example', port: 22, user: 'root' }, installedAt: 1, agentVersion: '0.4.3' };
const BETA = { id: 'beta.example:2222', target: { host: 'beta.example', port: 2222, user: 'ops' }, installedAt: 2, agentVersion: '0.5.0' };
const APPEARANCE = { style: 'glass', brand: 'toffee', theme: 'system', motion: 'system', language: 'ru' };

// A service whose every call waits for the test.
function scriptedService() {
  const calls = [];
  const call = (name, ...args) => {
    const entry = { name, args, ...deferred() };
    calls.push(entry);
    return entry.promise;
  };
  const service = {
    listServers: () => call('listServers'),
    openServer: (id, appearance) => call('openServer', id, appearance),
    updateAgent: (id) => call('updateAgent', id),
    forgetServer: (id) => call('forgetServer', id),
  };
  const pending = (name) => calls.filter((c) => c.name === name && !c.done);
  const next = async (name) => {
    const entry = pending(name)[0];
    if (!entry) throw new Error(`no pending ${name}; made: ${calls.map((c) => c.name)}`);
    entry.done = true;
    return entry;
  };
  return { service, calls, next, count: (name) => calls.filter((c) => c.name === name).length };
}

const flush = () => act(() => new Promise((done) => setTimeout(done, 0)));
const root = renderRoot();

async function mountList(s, props = {}) {
  const i18n = await createTranslation('ru');
  await act(() => {
    render(
      <TranslationProvider i18n={i18n}>
        <ServerList service={s.service} appearance={APPEARANCE} agentVersion="0.5.0" {...props} />
      </TranslationProvider>,
      root(),
    );
  });
}

const row = (id) => root().querySelector(`[data-server="${id}"]`);
const rowButton = (id) => row(id).querySelector('.wisp-row__main');
const alert = () => root().querySelector('[role="alert"]');
const press = (element) => act(() => element.click());
const answer = async (entry, how, value) => {
  entry[how](value);
  await flush();
};

const status = () => root().querySelector('[role="status"][data-role="servers-status"]');

describe('ServerList', () => {
  // Nothing to see: no heading, no error, no dialog; only the list's status
  // region, hidden and empty.
  test.each([
    ['an empty list', 'resolve', []],
    ['a failed load', 'reject', { code: 'SERVERS_IO', message: 'нет доступа' }],
    ['an answer that is no list', 'resolve', { servers: [ALPHA] }],
  ])('%s shows nothing', async (_name, how, value) => {
    const s = scriptedService();
    await mountList(s);
    await answer(await s.next('listServers'), how, value);
    expect([...root().children]).toEqual([status()]);
    expect([status().className, status().textContent]).toEqual(['wisp-visually-hidden', '']);
    expect(document.querySelector('dialog')).toBeNull();
    expect(s.count('listServers')).toBe(1);
  });

  // Access restored on the checks step: said once the list that holds the
  // server has answered (the region was there, empty, before), the holder
  // told; a later render with the same server says nothing new.
  test.each([
    ['the list answers', 'resolve', [ALPHA]],
    ['the list fails', 'reject', { code: 'SERVERS_IO', message: 'нет доступа' }],
  ])('a restored access is read out once, when %s', async (_name, how, value) => {
    const s = scriptedService();
    const told = [];
    const props = { restored: ALPHA, onRestoredSaid: (restored) => told.push(restored) };
    await mountList(s, props);
    expect(status().textContent).toBe('');
    expect(told).toEqual([]);
    const region = status();
    await answer(await s.next('listServers'), how, value);
    expect(region.textContent).toBe('Доступ к «alpha.example» возвращён');
    expect(told).toEqual([ALPHA]);
    await mountList(s, { ...props, agentVersion: '0.4.3' });
    await flush();
    expect(told).toEqual([ALPHA]);
    expect(status()).toBe(region);
  });

  test('one server: the heading and one row', async () => {
    const s = scriptedService();
    await mountList(s);
    await answer(await s.next('listServers'), 'resolve', [BETA]);
    expect(root().querySelector('.wisp-field__label').textContent).toBe('Ваши серверы');
    expect(root().querySelectorAll('li[data-server]')).toHaveLength(1);
    expect(root().querySelector('.twk-servers__offer')).toBeNull();
  });

  test('rows, the offer for an outdated agent, and one request per press on a row', async () => {
    const s = scriptedService();
    await mountList(s);
    await answer(await s.next('listServers'), 'resolve', [ALPHA, BETA]);
    expect(row(ALPHA.id).textContent).toContain('агент 0.4.3, доступна 0.5.0');
    expect(row(BETA.id).textContent).toContain('ops · агент 0.5.0');
    expect([...root().querySelectorAll('.twk-servers__offer')].map((o) => o.textContent)).toEqual([
      expect.stringContaining('Для alpha.example доступен агент 0.5.0'),
    ]);
    await press(rowButton(ALPHA.id));
    await press(rowButton(ALPHA.id));
    expect(s.count('openServer')).toBe(1);
    expect(row(ALPHA.id).textContent).toContain('Открываем…');
    expect((await s.next('openServer')).args).toEqual([ALPHA.id, APPEARANCE]);
  });

  test('an update on one server and an opening of another: each keeps its own busy marking', async () => {
    const s = scriptedService();
    await mountList(s);
    await answer(await s.next('listServers'), 'resolve', [ALPHA, BETA]);
    await press(root().querySelector('[data-action="update"]'));
    const update = await s.next('updateAgent');
    // The offer keeps its words and has no progress of its own: the row tells it.
    expect(root().querySelector('[data-action="update"]').textContent).toBe('Обновить агента');
    expect(root().querySelector('.twk-servers__offer [role="progressbar"]')).toBeNull();
    await press(rowButton(BETA.id));
    const open = await s.next('openServer');
    expect(row(ALPHA.id).dataset.wispBusy).toBe('true');
    expect(row(BETA.id).dataset.wispBusy).toBe('true');
    await answer(open, 'resolve', { url: null });
    expect(row(BETA.id).dataset.wispBusy).toBeUndefined();
    expect(row(ALPHA.id).dataset.wispBusy).toBe('true');
    expect(row(ALPHA.id).textContent).toContain('Обновляем…');
    // No removal while its update runs: the row's activation sends nothing.
    await press(rowButton(ALPHA.id));
    expect(s.count('openServer')).toBe(1);
    await answer(update, 'resolve', { ...ALPHA, agentVersion: '0.5.0' });
    expect(row(ALPHA.id).dataset.wispBusy).toBeUndefined();
    expect(row(ALPHA.id).textContent).toContain('root · агент 0.5.0');
    expect(root().querySelector('.twk-servers__offer')).toBeNull();
  });

  // Every failed opening is the list's error notice, whatever the code: the
  // list offers no road of its own (no key to trust, no access to restore).
  test.each([
    ['a silent agent', { code: 'SERVER_AGENT_SILENT', message: 'агент не ответил' }],
    ['a changed host key', { code: 'SSH_HOST_KEY_MISMATCH', message: 'ключ сервера изменился' }],
    ['a refused token', { code: 'SERVER_TOKEN_REJECTED', message: 'агент не принял токен' }],
    ['a refused device key', { code: 'SSH_AUTH_FAILED', message: 'неверный логин, пароль или ключ' }],
  ])('a failed opening, %s: the error notice alone; the next opening clears it', async (_name, error) => {
    const text = DICTIONARIES.ru.errors[error.code];
    const s = scriptedService();
    await mountList(s);
    await answer(await s.next('listServers'), 'resolve', [ALPHA, BETA]);
    await press(rowButton(BETA.id));
    await answer(await s.next('openServer'), 'reject', error);
    expect(root().querySelectorAll('[role="alert"]')).toHaveLength(1);
    expect(alert().textContent).toContain(text);
    expect(alert().textContent).toContain(error.code);
    expect(alert().querySelectorAll('button')).toHaveLength(0);
    expect(root().querySelectorAll('.wisp-callout')).toHaveLength(2);
    expect(s.calls.map((c) => c.name)).toEqual(['listServers', 'openServer']);
    await press(rowButton(BETA.id));
    expect(alert()).toBeNull();
  });

  test('an opening that answers an address hands the profile and the address on', async () => {
    const s = scriptedService();
    const opened = [];
    await mountList(s, { onOpenInApp: (profile, url) => opened.push([profile.id, url]) });
    await answer(await s.next('listServers'), 'resolve', [BETA]);
    await press(rowButton(BETA.id));
    await answer(await s.next('openServer'), 'resolve', { url: 'http://127.0.0.1:1/x' });
    expect(opened).toEqual([[BETA.id, 'http://127.0.0.1:1/x']]);
    expect(alert()).toBeNull();
    await press(rowButton(BETA.id));
    await answer(await s.next('openServer'), 'resolve', { url: null });
    expect(opened).toHaveLength(1);
  });
});
