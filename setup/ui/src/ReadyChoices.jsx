// The ready phase: the install folder, and either the shortcut choices (an
// install or update) or what happens to the user's data (an uninstall).
import { SegmentedChoice } from './SegmentedChoice.jsx';

export function ReadyChoices({ t, info, options, setOptions, dataPaths }) {
  const removing = Boolean(info.removing);
  return (
    <>
      <p class="lead">{t(removing ? 'removeIntro' : 'intro')}</p>
      {info.recovery && (
        <div class="notice" role="status">
          {t('recovery')}
        </div>
      )}
      <div class="location">
        <strong>{t('location')}</strong>
        <div class="path">{info.path}</div>
        <small>{t('scope')}</small>
      </div>
      {removing ? (
        <DataChoice t={t} options={options} setOptions={setOptions} dataPaths={dataPaths} />
      ) : (
        <div class="options">
          <Check name="desktop" label={t('desktop')} checked={options.desktop} onChange={(v) => setOptions({ ...options, desktop: v })} />
          <Check
            name="startMenu"
            label={t('startMenu')}
            checked={options.startMenu}
            onChange={(v) => setOptions({ ...options, startMenu: v })}
          />
          <p class="note">{t('noAutostart')}</p>
        </div>
      )}
    </>
  );
}

function DataChoice({ t, options, setOptions, dataPaths }) {
  return (
    <div class="data-options">
      <SegmentedChoice
        legend={t('dataChoice')}
        describedBy="data-hint"
        value={options.removeData ? 'remove' : 'keep'}
        onChange={(id) => setOptions({ ...options, removeData: id === 'remove' })}
        items={[
          { value: 'keep', label: t('keepData') },
          { value: 'remove', label: t('deleteData') },
        ]}
      />
      <p class="data-hint" id="data-hint">
        {t(options.removeData ? 'deleteDataHint' : 'keepDataHint')}
      </p>
      {options.removeData && (
        <div class="data-paths">
          <strong>{t('dataFolders')}</strong>
          {dataPaths.length > 0 ? (
            <ul>
              {dataPaths.map((p) => (
                <li key={p}>{p}</li>
              ))}
            </ul>
          ) : (
            <p>{t('noDataFolders')}</p>
          )}
        </div>
      )}
    </div>
  );
}

function Check({ name, label, checked, onChange }) {
  return (
    <label class="kvr-check">
      <input type="checkbox" name={name} checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      <span>{label}</span>
    </label>
  );
}
