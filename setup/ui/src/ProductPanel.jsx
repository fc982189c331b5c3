// The product panel beside the content: logo, name, version and the note on
// what happens to the user's data.
export function ProductPanel({ t, info }) {
  const removing = Boolean(info?.removing);
  return (
    <aside class="identity">
      {info && <img class="logo" src={`/products/${info.id}.png`} alt="" width="100" height="100" />}
      <div>
        <div class="product-name">{info?.name ?? ''}</div>
        {info && <div class="version">{t('version', { version: info.version })}</div>}
      </div>
      <div class="data-note">
        <span class="shield" aria-hidden="true">
          ✓
        </span>
        <strong>{t(removing ? 'dataDecision' : 'safe')}</strong>
        <p>{t(removing ? 'dataDecisionHint' : 'safeHint')}</p>
      </div>
    </aside>
  );
}
