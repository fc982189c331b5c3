// `ServerList`: the servers this computer has set up, with what applies to
// one server: open its agent page (the backend shows the server's window and
// hides this one), update its agent, remove it from the list. Shown on the
// welcome step and as the body of `ServersScreen`.
//
// Props:
//   service        ServerSetupService (listServers, openServer, updateAgent,
//                  forgetServer)
//   appearance     HostAppearance sent with every opening
//   agentVersion   the latest agent version known to the page ("" = none)
//   onOpenInApp(profile, url)  an opening that answered an address
//   restored       a server whose access was just restored (the wizard's
//                  welcome step after a recovery): read out once the list
//                  has loaded; then onRestoredSaid(restored)
//
// An empty list shows nothing (a list that could not be loaded too); only
// its status region, hidden, stays, so what the list says is still read out
// when its last server goes.
// A failed removal shows its error inside the removal dialog, which stays
// open. Everything that came from a server is rendered as text.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  Button,
  Callout,
  Dialog,
  DialogContent,
  Icon,
  IconDrawing,
  Row,
  RowList,
  SimpleMenu,
  StatusRegion,
  useAsyncAction,
  useFocusOn,
  useKitText,
  useStatus,
} from '../../../kit/index.js';
import { ErrorNotice } from '../../errors/error-notice.jsx';
import { useTexts } from '../../texts/i18n.jsx';
import { useServerActions } from './server-actions.js';
import { isAgentOutdated } from './server-rules.js';
import './servers.css';

const hostOf = (server) => String(server?.target?.host ?? '');

const UPDATE_ICON = ['M2 12a10 10 0 1 0 20 0a10 10 0 1 0-20 0', 'm16 12-4-4-4 4', 'M12 16V8'];

export function ServerList({
  service,
  appearance,
  agentVersion = '',
  initialFailure = null,
  onOpenInApp,
  restored,
  onRestoredSaid,
}) {
  const { t } = useTexts(['welcome', 'common', 'errors']);
  const kit = useKitText();
  const titleId = `twk-servers-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  const [servers, setServers] = useState([]);
  // A server window that closed by itself left why: shown as an opening's
  // failure at that server.
  const leftError = (left) => ({ ...left.error, kind: 'open', serverId: left.serverId });
  const [failure, setFailure] = useState(() => (initialFailure ? leftError(initialFailure) : null));
  // Another window that closed by itself while the list is shown: its
  // failure is the one told now.
  const shownLeft = useRef(initialFailure);
  useEffect(() => {
    if (!initialFailure || initialFailure === shownLeft.current) return;
    shownLeft.current = initialFailure;
    setFailure(leftError(initialFailure));
  }, [initialFailure]);
  const [forgetTarget, setForgetTarget] = useState(null);
  const actions = useServerActions();
  const appearanceNow = useRef(appearance);
  appearanceNow.current = appearance;
  const openInApp = useRef(onOpenInApp);
  openInApp.current = onOpenInApp;
  const noticeRef = useRef(null);
  const dialogNoticeRef = useRef(null);
  useFocusOn(forgetTarget !== null ? dialogNoticeRef : noticeRef, failure);
  // What the list has done, read out by a status region that is there before
  // its text: an agent updated, a server removed, access restored. The
  // region outlives the rows, so the removal of the last server is heard.
  const [said, setSaid] = useStatus();
  // The list has answered (or failed) since mount.
  const [loaded, setLoaded] = useState(false);
  const restoredSaid = useRef(onRestoredSaid);
  restoredSaid.current = onRestoredSaid;
  // The row that takes the focus when the control that had it went with an
  // outcome (the offer of an updated agent).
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
    onSuccess: (list) => {
      setServers(Array.isArray(list) ? list : []);
      setLoaded(true);
    },
    onFailure: (error) => {
      setFailure(error);
      setLoaded(true);
    },
    focusOnError: false,
  });
  useEffect(() => {
    loader.cancel();
    loader.run();
  }, [service]);

  // A restored access is said once the list holding the server is there; the
  // region has been in place, empty, since mount, so the change is heard.
  // The holder of `restored` is told, so that it is not said again.
  useEffect(() => {
    if (!loaded || !restored) return;
    setSaid(t('servers.recovered', { host: hostOf(restored) }));
    restoredSaid.current?.(restored);
  }, [loaded, restored]);

  // One operation on one server; its failure lands in the list's error slot.
  const operate = async (server, kind, operation, { clearError = true } = {}) => {
    if (actions.busy(server.id)) return null;
    if (clearError) setFailure(null);
    const result = await actions.run(server.id, kind, operation);
    if (result && result.ok === false) setFailure({ ...result.error, serverId: server.id, kind });
    return result;
  };

  const open = (server) =>
    operate(server, 'open', async () => {
      const answer = await service.openServer(server.id, appearanceNow.current);
      const url = answer?.url;
      if (url !== null && url !== undefined) openInApp.current?.(server, url);
      return answer;
    });

  // An updated profile takes its entry's place (its offer goes); the update
  // is read out, and a focus that was on the offer goes to the server's row.
  const updated = (server, profile) => {
    if (!profile || typeof profile !== 'object' || profile.id !== server.id) return;
    if (hasFocus('.twk-servers__offer')) setLanding({ id: server.id });
    setServers((list) => list.map((entry) => (entry.id === profile.id ? profile : entry)));
    setSaid(t('servers.updated', { host: hostOf(server), version: String(profile.agentVersion ?? '') }));
  };

  const update = (server) =>
    operate(server, 'update', async () => {
      const profile = await service.updateAgent(server.id);
      updated(server, profile);
      return profile;
    });

  // A removal is read out once it is done; it takes away only its own
  // earlier failure, any other error stays on screen.
  const forget = (server) =>
    operate(
      server,
      'forget',
      async () => {
        await service.forgetServer(server.id);
        setSaid(t('servers.removed', { host: hostOf(server) }));
        setForgetTarget(null);
        setFailure((shown) => (shown?.kind === 'forget' && shown.serverId === server.id ? null : shown));
        loader.cancel();
        loader.run();
      },
      { clearError: false },
    );

  const status = (
    <StatusRegion data-role="servers-status" {...said} />
  );
  // The region keeps its place (second) whether or not there are rows.
  if (servers.length === 0) return <>{null}{status}</>;

  const anyBusy = actions.anyBusy();
  const outdated = (server) => isAgentOutdated(server.agentVersion, agentVersion);
  const forgetFailure = forgetTarget && failure?.kind === 'forget' && failure.serverId === forgetTarget.id ? failure : null;

  return (
    <>
      <section ref={sectionRef} class="wisp-field twk-servers" aria-labelledby={titleId} data-servers={servers.length}>
        <h2 id={titleId} class="wisp-field__label twk-servers__title">
          {t('servers.title')}
        </h2>

        {failure && !forgetFailure && <ErrorNotice error={failure} ref={noticeRef} />}

        {servers.filter(outdated).map((server) => {
          const kind = actions.busy(server.id);
          return (
            <Callout
              key={`offer-${server.id}`}
              tone="info"
              className="twk-servers__offer"
              title={t('servers.updateOffer', { host: hostOf(server), version: agentVersion })}
            >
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
                  {t('servers.update')}
                </Button>
              </div>
            </Callout>
          );
        })}

        <div class="twk-servers__surface">
          <RowList label={t('servers.title')}>
            {servers.map((server) => {
              const kind = actions.busy(server.id);
              const old = outdated(server);
              const items = [];
              if (old) {
                items.push({
                  label: kind !== null ? t('servers.updating') : t('servers.update'),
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
                  title={hostOf(server)}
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
                      label={t('servers.more', { host: hostOf(server) })}
                      title={hostOf(server)}
                      triggerClassName="wisp-btn wisp-btn--ghost wisp-btn--icon wisp-btn--sm"
                      items={items}
                    />
                  }
                />
              );
            })}
          </RowList>
        </div>

        <Dialog open={forgetTarget !== null} onOpenChange={(next) => !next && setForgetTarget(null)}>
          <DialogContent
            className="twk-servers__forget"
            closeLabel={kit('common.close')}
            title={t('servers.forgetTitle', { host: forgetTarget ? hostOf(forgetTarget) : '' })}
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
      {status}
    </>
  );
}
