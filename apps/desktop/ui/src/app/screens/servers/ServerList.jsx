// `ServerList`: the servers this computer has set up, with what applies to
// one server: open its agent page (the backend shows the server's window and
// hides this one), update its agent, remove it from the list. Shown on the
// welcome step and as the body of `ServersScreen`.
//
// Props:
//   service        ServerSetupService (listServers, openServer, updateAgent,
//                  forgetServer, probeHost, trustHost)
//   appearance     HostAppearance sent with every opening
//   agentVersion   the latest agent version known to the page ("" = none)
//   notice         {serverId, error} of a failed restore at start, shown as
//                  the list's error (a changed host key as its warning)
//   labelHidden    the field label is only for assistive technology (the
//                  servers screen has the same words as its heading)
//   recovered      the profile whose access was just restored: the list says
//                  so and offers to open it
//   onRestoreAccess(server)  sign in to a server that no longer lets this
//                  computer in, to restore access by the server password
//
// A server that no longer lets this computer in (its agent refused the
// device token, or its sshd the device key: reinstalled) is told as such,
// with the two ways out right there: restore access, or remove the server.
//
// A failed load is shown with a retry; an empty list renders nothing.
// Everything that came from a server is rendered as text.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  Button,
  Callout,
  Dialog,
  DialogContent,
  Icon,
  IconDrawing,
  ProgressBar,
  Row,
  RowList,
  SimpleMenu,
  useAsyncAction,
  useFocusOn,
  useKitText,
} from '../../../kit/index.js';
import { ErrorNotice, errorNoticeContent } from '../../errors/error-notice.jsx';
import { useTexts } from '../../texts/i18n.jsx';
import { HostKeyWarning } from './HostKeyWarning.jsx';
import { useServerActions } from './server-actions.js';
import { HOST_KEY_CHANGED, accessLost, checkOpenAnswer, isAgentOutdated } from './server-rules.js';
import './servers.css';

const hostOf = (server) => String(server?.target?.host ?? '');

// A window got ready ahead is let go after 10 s without its opening.
const POINT_AGAIN_MS = 5000;
// A pointer crosses a row in well under this; one that stays is aiming at it.
const POINT_REST_MS = 120;

const UPDATE_ICON = ['M2 12a10 10 0 1 0 20 0a10 10 0 1 0-20 0', 'm16 12-4-4-4 4', 'M12 16V8'];

export function ServerList({
  service,
  appearance,
  agentVersion = '',
  notice = null,
  labelHidden = false,
  recovered = null,
  onRestoreAccess = null,
}) {
  const { t, language } = useTexts(['welcome', 'common', 'errors']);
  const kit = useKitText();
  const titleId = `twk-servers-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  const [servers, setServers] = useState(null);
  const [failure, setFailure] = useState(null);
  const [keyChange, setKeyChange] = useState(null);
  const [forgetTarget, setForgetTarget] = useState(null);
  const actions = useServerActions();
  const appearanceNow = useRef(appearance);
  appearanceNow.current = appearance;
  const noticeRef = useRef(null);
  const dialogNoticeRef = useRef(null);
  useFocusOn(forgetTarget !== null ? dialogNoticeRef : noticeRef, failure);
  // The changed-key warning takes the focus like a failure's notice.
  const keyRef = useRef(null);
  useFocusOn(keyRef, keyChange);
  // What the list has done, read out by a status region that is there before
  // its text: an agent updated, a changed key trusted, a server removed.
  const [said, setSaid] = useState('');
  // The row that takes the focus when the control that had it went with an
  // outcome (the offer of an updated agent, the changed-key warning).
  const [landing, setLanding] = useState(null);
  const sectionRef = useRef(null);
  useLayoutEffect(() => {
    if (!landing) return;
    const doc = sectionRef.current?.ownerDocument;
    const active = doc?.activeElement;
    if (active && active !== doc.body && active.isConnected) return;
    const row = [...(sectionRef.current?.querySelectorAll('li[data-server]') ?? [])].find((li) => li.dataset.server === landing.id);
    row?.querySelector('.wisp-row__main')?.focus({ preventScroll: false });
  }, [landing]);
  const hasFocus = (selector) => Boolean(sectionRef.current?.ownerDocument.activeElement?.closest(selector));

  const loader = useAsyncAction(() => service.listServers(), {
    onSuccess: (list) => setServers(Array.isArray(list) ? list : []),
    focusOnError: false,
  });
  useEffect(() => {
    loader.cancel();
    loader.run();
  }, [service]);

  // A server whose host key changed: ask the server for its key now, so the
  // warning can show both fingerprints. Without the probe the error stays.
  const explainKeyChange = async (server, kind, error) => {
    if (error?.code !== HOST_KEY_CHANGED) return false;
    let probe;
    try {
      probe = await service.probeHost(server.target);
    } catch {
      return false;
    }
    if (probe?.status?.kind !== 'changed') return false;
    setKeyChange({ server, kind, probe, error });
    return true;
  };

  // One operation on one server. A failure lands in the list's error slot
  // (`failure`), or, for a changed host key, in its warning.
  // `settle(result)` runs as the operation ends, before its failure is shown.
  const operate = async (server, kind, operation, { clearError = true, settle } = {}) => {
    if (actions.busy(server.id)) return;
    if (clearError) {
      setFailure(null);
      setKeyChange(null);
    }
    const result = await actions.run(server.id, kind, async () => {
      try {
        return await operation();
      } catch (error) {
        const failed = { code: error?.code, message: error?.message };
        if (await explainKeyChange(server, kind, failed)) return { explained: true };
        throw error;
      }
    });
    if (result) settle?.(result);
    if (result && result.ok === false) setFailure({ ...result.error, serverId: server.id, kind });
    return result;
  };

  // The server the pointer (or the keyboard's focus) is on: the backend gets
  // its window ready while the user is about to click, and lets it go once
  // the pointer leaves the list. The first row pointed at is asked for at
  // once; another only once the pointer rests on it, so that a pointer
  // crossing the list gets nothing ready for each row it passes. Asked again
  // after a while on the same row, so a window kept for a reader is not let
  // go under the pointer.
  const pointed = useRef({ id: null, at: 0, pending: null, timer: 0 });
  const point = (id) => {
    const now = pointed.current;
    if (id !== null && now.pending === id) return;
    clearTimeout(now.timer);
    now.pending = null;
    if (now.id === id && (id === null || Date.now() - now.at < POINT_AGAIN_MS)) return;
    const ask = () => {
      Object.assign(now, { id, at: Date.now(), pending: null, timer: 0 });
      service.prepareServer?.(id)?.catch?.(() => {});
    };
    if (id === null || now.id === null || now.id === id) ask();
    else Object.assign(now, { pending: id, timer: setTimeout(ask, POINT_REST_MS) });
  };
  const pointAt = (event) => {
    const row = event.target?.closest?.('li[data-server]');
    if (row) point(row.dataset.server);
  };
  useEffect(() => () => point(null), [service]);

  // An opening takes the window got ready: pointing at the server after it
  // asks anew.
  const open = (server) => {
    clearTimeout(pointed.current.timer);
    pointed.current = { id: null, at: 0, pending: null, timer: 0 };
    return operate(server, 'open', async () => checkOpenAnswer(await service.openServer(server.id, appearanceNow.current)));
  };

  // An updated profile takes its entry's place (its offer goes); the update
  // is read out, and a focus that was on the offer goes to the server's row.
  const updated = (server, profile) => {
    if (!profile || typeof profile !== 'object' || profile.id !== server.id) return;
    if (hasFocus('.twk-servers__offer, .twk-servers__key-changed')) setLanding({ id: server.id });
    setServers((list) => (list ?? []).map((entry) => (entry.id === profile.id ? profile : entry)));
    setSaid(t('servers.updated', { host: hostOf(server), version: String(profile.agentVersion ?? '') }));
  };

  const update = (server) =>
    operate(server, 'update', async () => {
      const profile = await service.updateAgent(server.id);
      updated(server, profile);
      return profile;
    });

  // A removal is read out once it is done.
  const forget = (server) =>
    operate(
      server,
      'forget',
      async () => {
        await service.forgetServer(server.id);
        setSaid(t('servers.removed', { host: hostOf(server) }));
        setForgetTarget(null);
        setFailure(null);
        setKeyChange(null);
        loader.cancel();
        loader.run();
      },
      { clearError: false },
    );

  // The user says the server was reinstalled: trust the key it shows now,
  // then do again what the changed key stopped.
  // The warning stays, its button busy, until the outcome: then it goes, a
  // failure shows in the list's notice and a success puts the focus on the
  // server's row. The saved key is read out as soon as it is saved.
  const trustNewKey = () => {
    const change = keyChange;
    if (!change) return;
    const server = change.server;
    operate(
      server,
      change.kind === 'update' ? 'update' : 'open',
      async () => {
        await service.trustHost(server.target, change.probe.hostKey);
        setSaid(t('servers.keyTrusted', { host: hostOf(server) }));
        if (change.kind === 'update') {
          const profile = await service.updateAgent(server.id);
          updated(server, profile);
          return profile;
        }
        return checkOpenAnswer(await service.openServer(server.id, appearanceNow.current));
      },
      {
        clearError: false,
        settle: (result) => {
          if (result.ok && hasFocus('.twk-servers__key-changed')) setLanding({ id: server.id });
          // A warning about a key that changed again stays (set by the run).
          setKeyChange((now) => (now === change ? null : now));
          setFailure(null);
        },
      },
    );
  };

  // The failure of the restore at start, once the list is here to show it.
  const shownNotice = useRef(null);
  useEffect(() => {
    if (!notice || servers === null || shownNotice.current === notice) return;
    shownNotice.current = notice;
    const error = { code: notice.error?.code ?? 'UNKNOWN', message: notice.error?.message ?? '' };
    const server = servers.find((s) => s.id === notice.serverId);
    const fail = () => setFailure({ ...error, serverId: notice.serverId, kind: 'open' });
    // A changed key is told once, by its warning; the plain notice only when
    // the server cannot show its key now.
    if (server && error.code === HOST_KEY_CHANGED) {
      actions.run(server.id, 'open', async () => {
        if (!(await explainKeyChange(server, 'open', error))) fail();
      });
    } else fail();
  }, [notice, servers]);

  if (servers === null && !loader.error) return null;
  const list = servers ?? [];
  if (list.length === 0 && !loader.error && !failure) return null;

  const anyBusy = actions.anyBusy();
  const outdated = (server) => isAgentOutdated(server.agentVersion, agentVersion);
  const forgetFailure = forgetTarget && failure?.kind === 'forget' && failure.serverId === forgetTarget.id ? failure : null;
  const host = hostOf;
  // The server the failure says no longer lets this computer in.
  const lostServer =
    failure && !keyChange && !forgetFailure && accessLost(failure)
      ? (list.find((server) => server.id === failure.serverId) ?? null)
      : null;

  return (
    <section ref={sectionRef} class="wisp-field twk-servers" aria-labelledby={titleId} data-servers={list.length}>
      <h2 id={titleId} class={labelHidden ? 'wisp-visually-hidden' : 'wisp-field__label twk-servers__title'}>
        {t('servers.title')}
      </h2>

      {loader.error && (
        <div class="twk-servers__load-failed" data-state="load-failed">
          <ErrorNotice error={loader.error} />
          <Button data-action="reload" busy={loader.busy} onClick={() => loader.run()}>
            <Icon name="refresh" size={18} />
            {kit('common.retry')}
          </Button>
        </div>
      )}

      {keyChange && (
        <HostKeyWarning
          ref={keyRef}
          host={host(keyChange.server)}
          probe={keyChange.probe}
          busy={actions.busy(keyChange.server.id) !== null}
          onTrust={trustNewKey}
        />
      )}
      {recovered && !failure && list.some((server) => server.id === recovered.id) && (
        <Callout tone="success" className="twk-servers__recovered" title={t('servers.recovered', { host: host(recovered) })}>
          <div class="twk-servers__offer-actions">
            <Button
              variant="primary"
              size="sm"
              data-action="open-recovered"
              busy={actions.busy(recovered.id) === 'open'}
              onClick={() => open(list.find((server) => server.id === recovered.id))}
            >
              {t('servers.recoveredOpen')}
            </Button>
          </div>
        </Callout>
      )}
      {failure && !keyChange && !forgetFailure && lostServer === null && <ErrorNotice error={failure} ref={noticeRef} />}
      {lostServer !== null && (
        <Callout ref={noticeRef} tone="danger" role="alert" className="twk-servers__access-lost" title={host(lostServer)}>
          <p class="twk-error-notice__text">
            {failure.code === 'SERVER_TOKEN_REJECTED' ? errorNoticeContent(failure, language).text : t('servers.unknownDevice')}
          </p>
          <div class="twk-servers__offer-actions">
            {onRestoreAccess && (
              <Button variant="primary" size="sm" data-action="restore-access" onClick={() => onRestoreAccess(lostServer)}>
                <Icon name="key" size={16} />
                {t('servers.restoreAccess')}
              </Button>
            )}
            <Button variant="ghost" size="sm" data-action="forget-lost" onClick={() => setForgetTarget(lostServer)}>
              <Icon name="trash" size={16} />
              {t('servers.forgetShort')}
            </Button>
          </div>
        </Callout>
      )}

      {list.filter(outdated).map((server) => {
        const kind = actions.busy(server.id);
        return (
          <Callout key={`offer-${server.id}`} tone="info" className="twk-servers__offer" title={t('servers.updateOffer', { host: host(server), version: agentVersion })}>
            {kind === 'update' && <ProgressBar value={null} label={t('servers.updating')} className="twk-servers__progress" />}
            <div class="twk-servers__offer-actions">
              <Button
                variant="primary"
                size="sm"
                data-action="update"
                data-for={server.id}
                disabled={anyBusy && kind !== 'update'}
                busy={kind === 'update'}
                onClick={() => update(server)}
              >
                {kind === 'update' ? t('servers.updating') : t('servers.update')}
              </Button>
            </div>
          </Callout>
        );
      })}

      {list.length > 0 && (
        <div class="twk-servers__surface" onPointerOver={pointAt} onFocusIn={pointAt} onPointerLeave={() => point(null)}>
          <RowList label={t('servers.title')}>
            {list.map((server) => {
              const kind = actions.busy(server.id);
              const old = outdated(server);
              const items = [];
              if (old) {
                items.push({
                  label: kind === 'update' ? t('servers.updating') : t('servers.update'),
                  icon: <IconDrawing name="circle-arrow-up" paths={UPDATE_ICON} />,
                  disabled: kind !== null,
                  onSelect: () => update(server),
                });
              }
              items.push({
                label: t('servers.forgetShort'),
                icon: <Icon name="trash" />,
                danger: true,
                disabled: kind !== null,
                onSelect: () => setForgetTarget(server),
              });
              return (
                <Row
                  key={server.id}
                  data-server={server.id}
                  icon={<Icon name="server" />}
                  title={host(server)}
                  sub={
                    old
                      ? t('servers.outdated', { version: server.agentVersion, latest: agentVersion })
                      : t('servers.details', { user: server.target?.user ?? '', version: server.agentVersion })
                  }
                  now={kind === null ? undefined : ({ update: t('servers.updating'), forget: t('servers.removing') }[kind] ?? t('servers.opening'))}
                  busy={kind !== null}
                  onClick={() => open(server)}
                  actions={
                    <SimpleMenu
                      label={t('servers.more', { host: host(server) })}
                      title={host(server)}
                      triggerClassName="wisp-btn wisp-btn--ghost wisp-btn--icon wisp-btn--sm"
                      items={items}
                    />
                  }
                />
              );
            })}
          </RowList>
        </div>
      )}

      <p class="wisp-visually-hidden" role="status" data-role="servers-status">
        {said}
      </p>

      <Dialog open={forgetTarget !== null} onOpenChange={(next) => !next && setForgetTarget(null)}>
        <DialogContent
          className="twk-servers__forget"
          closeLabel={kit('common.close')}
          title={t('servers.forgetTitle', { host: forgetTarget ? host(forgetTarget) : '' })}
          description={t('servers.forgetText')}
          actions={
            <>
              <Button data-action="cancel" onClick={() => setForgetTarget(null)}>
                {kit('common.cancel')}
              </Button>
              <Button
                variant="danger"
                data-action="forget"
                busy={forgetTarget !== null && actions.busy(forgetTarget.id) !== null}
                onClick={() => forgetTarget && forget(forgetTarget)}
              >
                <Icon name="trash" />
                {t('servers.forgetConfirm')}
              </Button>
            </>
          }
        >
          {forgetFailure && <ErrorNotice error={forgetFailure} ref={dialogNoticeRef} />}
        </DialogContent>
      </Dialog>
    </section>
  );
}
