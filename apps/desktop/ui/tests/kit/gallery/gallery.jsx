// Test-only gallery of the page kit: every component in the palette, theme
// and language named by the address (?brand=cocoa&theme=dark&lang=en).
// Browser tests screenshot it so a person can judge the look.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import {
  Button,
  Callout,
  Dialog,
  DialogContent,
  Icon,
  KitLanguage,
  Mascot,
  Menu,
  ProgressBar,
  Row,
  RowList,
  SegmentedControl,
  SimpleMenu,
  SkeletonRows,
  StateScreen,
  StatusRow,
  Stepper,
  TextField,
  TooltipLayer,
  WindowControlButton,
  WindowControls,
  WindowFrame,
  WispMark,
} from '../../../src/kit/index.js';
import { KIT_PRODUCTS } from '../../../src/kit/marks.jsx';
import { kitText } from '../../../src/kit/text.jsx';
import { bridgeWindowActions } from '../../../src/kit/window.jsx';
import './gallery.css';

const params = new URLSearchParams(location.search);
const root = document.documentElement;
root.setAttribute('data-brand', params.get('brand') ?? 'toffee');
if (params.get('theme')) root.setAttribute('data-theme', params.get('theme'));
if (params.get('motion') === 'reduced') root.setAttribute('data-reduce-motion', 'true');
const lang = params.get('lang') === 'en' ? 'en' : 'ru';
const t = (key, p) => kitText(lang, key, p);
const L = (ru, en) => (lang === 'ru' ? ru : en);

// Texts from outside the page (a server name, an answer) arrive as text and
// must show as text.
const HOSTILE = '<img src=x onerror="document.title=1"><b>prod-db</b>';

function Section({ title, children, wide }) {
  return (
    <section class="g-section" data-wide={wide ? 'true' : undefined}>
      <h2 class="g-section__title">{title}</h2>
      {children}
    </section>
  );
}

function Buttons() {
  const [busy, setBusy] = useState(false);
  const [pressed, setPressed] = useState(true);
  return (
    <Section title={L('Кнопки', 'Buttons')}>
      <div class="g-row">
        <Button variant="primary">
          <Icon name="plus" />
          {L('Добавить сервер', 'Add server')}
        </Button>
        <Button>{t('common.cancel')}</Button>
        <Button variant="ghost">{t('common.back')}</Button>
        <Button variant="danger">
          <Icon name="trash" />
          {L('Удалить', 'Remove')}
        </Button>
      </div>
      <div class="g-row">
        <Button variant="primary" size="sm">
          {t('common.retry')}
        </Button>
        <Button size="sm">{t('common.copy')}</Button>
        <Button variant="toggle" aria-pressed={String(pressed)} onClick={() => setPressed((p) => !p)}>
          {L('Не беспокоить', 'Do not disturb')}
        </Button>
        <Button variant="ghost" icon aria-label={t('common.copy')} id="g-icon-copy">
          <Icon name="copy" />
        </Button>
        <Button variant="ghost" icon aria-label={L('Обновить', 'Refresh')} id="g-icon-refresh">
          <Icon name="refresh" />
        </Button>
      </div>
      <div class="g-row">
        <Button variant="primary" size="lg" busy={busy} id="g-busy" onClick={() => setBusy(true)}>
          {busy ? L('Подключаемся…', 'Connecting…') : L('Подключиться', 'Connect')}
          {!busy && <Icon name="arrow-right" />}
        </Button>
        <Button variant="primary" busy>
          {L('Устанавливаем…', 'Installing…')}
        </Button>
        <Button disabled>{L('Недоступно', 'Unavailable')}</Button>
      </div>
    </Section>
  );
}

function Choices() {
  const [theme, setTheme] = useState('system');
  const [language, setLanguage] = useState(lang);
  return (
    <Section title={t('appearance.title')}>
      <p class="g-label" id="g-theme-label">
        {t('appearance.theme.label')}
      </p>
      <SegmentedControl
        labelledBy="g-theme-label"
        value={theme}
        onChange={setTheme}
        options={[
          { value: 'system', label: t('appearance.theme.system'), icon: <Icon name="monitor" /> },
          { value: 'light', label: t('appearance.theme.light'), icon: <Icon name="sun" /> },
          { value: 'dark', label: t('appearance.theme.dark'), icon: <Icon name="moon" /> },
        ]}
      />
      <p class="g-label">{t('settings.language.label')}</p>
      <SegmentedControl
        label={t('settings.language.label')}
        value={language}
        onChange={setLanguage}
        options={[
          { value: 'ru', label: t('settings.language.ru') },
          { value: 'en', label: t('settings.language.en') },
        ]}
      />
      <p class="g-label">{t('appearance.palette.label')}</p>
      <SegmentedControl
        label={t('appearance.palette.label')}
        value="toffee"
        disabled
        options={['toffee', 'cocoa', 'forest'].map((p) => ({ value: p, label: t(`appearance.palette.${p}`) }))}
      />
    </Section>
  );
}

function Fields() {
  return (
    <Section title={L('Поля', 'Fields')}>
      <TextField label={L('Адрес сервера', 'Server address')} placeholder="203.0.113.10" hint={L('IP-адрес или имя хоста', 'IP address or host name')} />
      <TextField
        label={L('Пароль', 'Password')}
        revealable
        revealLabels={{ show: L('Показать пароль', 'Show password'), hide: L('Скрыть пароль', 'Hide password') }}
        value="correct horse"
      />
      <TextField
        label={L('Порт', 'Port')}
        value="70000"
        error={L('Порт должен быть от 1 до 65535', 'The port must be between 1 and 65535')}
        trailing={<Button>{L('По умолчанию', 'Default')}</Button>}
      />
    </Section>
  );
}

function Callouts() {
  const [shown, setShown] = useState([true, true]);
  return (
    <Section title={L('Сообщения', 'Callouts')}>
      <div class="g-stack">
        <Callout title={L('Ключ сервера изменился', 'The server key changed')}>
          {L('Если вы не переустанавливали сервер, не продолжайте.', 'If you did not reinstall the server, stop here.')}
        </Callout>
        <Callout tone="success">{L('Агент установлен и отвечает.', 'The agent is installed and answering.')}</Callout>
        <Callout
          tone="warning"
          title={L('Мало места на диске', 'Low disk space')}
          actions={
            <>
              <Button size="sm">{L('Проверить снова', 'Check again')}</Button>
            </>
          }
        >
          {L('Свободно 300 МБ, нужно не меньше 500 МБ.', '300 MB free, at least 500 MB needed.')}
        </Callout>
        {shown[0] && (
          <Callout
            tone="danger"
            title={L('Не удалось подключиться', 'Could not connect')}
            dismissLabel={t('callout.dismiss')}
            onDismiss={() => setShown((s) => [false, s[1]])}
          >
            {HOSTILE}
          </Callout>
        )}
      </div>
    </Section>
  );
}

function Progress() {
  return (
    <Section title={L('Прогресс', 'Progress')}>
      <div class="g-stack">
        <ProgressBar value={0.35} label={L('Загрузка агента', 'Uploading the agent')} valueText="35%" />
        <ProgressBar value={null} label={L('Проверка', 'Checking')} />
        <ProgressBar value={0.8} tone="warning" label="warn" />
        <ProgressBar value={1.7} tone="danger" label="danger" />
      </div>
    </Section>
  );
}

function Rows() {
  const [current, setCurrent] = useState(0);
  const servers = [
    { title: 'web-01.example.net', sub: '203.0.113.10 · Ubuntu 24.04', value: 'v1.4.2' },
    { title: HOSTILE, sub: L('Агент обновляется', 'Updating the agent'), busy: true },
    { title: L('очень-длинное-имя-сервера-которое-не-помещается.example.org', 'a-very-long-server-name-that-does-not-fit.example.org'), sub: '198.51.100.7', value: 'v1.3.0' },
  ];
  return (
    <Section title={L('Списки', 'Lists')} wide>
      <RowList label={L('Серверы', 'Servers')}>
        {servers.map((s, i) => (
          <Row
            key={i}
            icon={<Icon name="server" />}
            title={s.title}
            sub={s.sub}
            value={s.value}
            valueLabel={L('Версия агента', 'Agent version')}
            busy={s.busy}
            current={i === current}
            onClick={() => setCurrent(i)}
            actions={
              <>
                <Button variant="ghost" icon size="sm" aria-label={L('Открыть', 'Open')}>
                  <Icon name="external-link" />
                </Button>
                <SimpleMenu
                  label={L('Ещё', 'More')}
                  title={s.title}
                  triggerClassName="wisp-btn wisp-btn--ghost wisp-btn--icon wisp-btn--sm"
                  items={[
                    { label: L('Обновить агента', 'Update agent'), icon: <Icon name="download" /> },
                    { label: L('Восстановить доступ', 'Recover access'), icon: <Icon name="key" /> },
                    { label: L('Забыть сервер', 'Forget server'), icon: <Icon name="trash" />, danger: true },
                  ]}
                />
              </>
            }
          />
        ))}
      </RowList>
      <RowList label={L('Загрузка', 'Loading')} readOnly>
        <SkeletonRows count={2} />
      </RowList>
      <RowList label={L('Проверка сервера', 'Server check')} readOnly>
        <StatusRow status="pass" title={L('Операционная система', 'Operating system')} statusText="OK" detail="Ubuntu 24.04 LTS" />
        <StatusRow status="warn" title={L('Свободное место', 'Free disk space')} statusText="!" detail={L('300 МБ из 500 МБ', '300 MB of 500 MB')} />
        <StatusRow status="fail" title={L('Права sudo', 'sudo rights')} statusText="×" detail={L('Пользователь не в группе sudo', 'The user is not in the sudo group')} />
        <StatusRow status="running" title={L('Доступ в интернет', 'Internet access')} statusText={L('Проверяем', 'Checking')} />
        <StatusRow status="pending" title={L('Часы', 'Clock')} statusText={L('Ожидает', 'Waiting')} />
      </RowList>
    </Section>
  );
}

function Screens() {
  return (
    <Section title={L('Состояния', 'States')}>
      <div class="g-card">
        <StateScreen
          mood="joy"
          title={t('about.upToDate')}
          text={L('Tarnwick 0.4.3 — последняя версия.', 'Tarnwick 0.4.3 is the latest version.')}
          actions={<Button>{t('common.close')}</Button>}
        />
      </div>
      <div class="g-card">
        <StateScreen mood="sad" size="compact" title={t('state.offline.title')} actions={<Button size="sm">{t('common.retry')}</Button>} />
      </div>
    </Section>
  );
}

function Steps() {
  const [step, setStep] = useState(1);
  const steps = [L('Подключение', 'Connect'), L('Ключ', 'Key'), L('Проверка', 'Check'), L('Установка', 'Install')];
  return (
    <Section title={L('Мастер', 'Wizard')} wide>
      <div class="g-stepper">
        <Stepper
          steps={steps}
          currentIndex={step}
          progressLabel={L('Шаги добавления сервера', 'Steps of adding a server')}
          counter={`${step + 1} / ${steps.length}`}
          lead={
            <Button variant="ghost" icon aria-label={t('common.back')} onClick={() => setStep((s) => Math.max(0, s - 1))}>
              <Icon name="arrow-left" />
            </Button>
          }
        >
          <h3 class="g-h3">{steps[step]}</h3>
          <p class="g-muted">
            {L('Сверьте отпечаток ключа с тем, что показывает сервер.', 'Compare the key fingerprint with what the server shows.')}
          </p>
          <code class="g-code">SHA256:m3Xq1xP0tQk1v9Jc2LqkS7yGJ4sY0eZb2fJ8c1tHn6A</code>
          <div class="g-row g-row--end">
            <Button onClick={() => setStep((s) => Math.max(0, s - 1))}>
              <Icon name="arrow-left" />
              {t('common.back')}
            </Button>
            <Button variant="primary" onClick={() => setStep((s) => Math.min(steps.length - 1, s + 1))}>
              {L('Доверять и продолжить', 'Trust and continue')}
              <Icon name="check" />
            </Button>
          </div>
        </Stepper>
      </div>
    </Section>
  );
}

function Marks() {
  return (
    <Section title={L('Знаки', 'Marks')}>
      <div class="g-row g-row--marks">
        {KIT_PRODUCTS.map((p) => (
          <WispMark key={p} product={p} size={40} title={p} />
        ))}
        <WispMark size={32} />
        <WispMark size={16} product="tarnwick" />
        <WispMark size={16} product="vendrel" />
        <span class="g-mono">
          <WispMark size={32} variant="mono" product="quellan" />
        </span>
      </div>
      <div class="g-row g-row--marks">
        {['idle', 'joy', 'sleep', 'search', 'sad'].map((mood) => (
          <span key={mood} class="g-mascot">
            <Mascot mood={mood} place="corner" />
            <small>{mood}</small>
          </span>
        ))}
      </div>
    </Section>
  );
}

function Menus() {
  const [wrap, setWrap] = useState(true);
  const [level, setLevel] = useState('all');
  return (
    <Section title={L('Меню', 'Menus')}>
      <div class="g-row">
        <Menu
          id="g-menu"
          label={L('Действия', 'Actions')}
          icon={
            <>
              {L('Действия', 'Actions')}
              <Icon name="chevron-right" style={{ transform: 'rotate(90deg)' }} />
            </>
          }
          triggerClassName="wisp-btn wisp-btn--secondary"
          title="web-01.example.net"
          backLabel={t('common.back')}
          onSelect={({ id, checked }) => {
            if (id === 'wrap') setWrap(checked);
            if (id.startsWith('level-')) setLevel(id.slice(6));
          }}
          items={[
            { id: 'open', label: L('Открыть', 'Open'), icon: <Icon name="external-link" />, shortcut: 'mod+o' },
            { id: 'copy', label: L('Копировать адрес', 'Copy address'), icon: <Icon name="copy" />, shortcut: 'mod+shift+c' },
            { type: 'separator' },
            { type: 'checkbox', id: 'wrap', label: L('Переносить строки', 'Wrap lines'), checked: wrap },
            {
              type: 'group',
              label: L('Уровень', 'Level'),
              items: ['all', 'warn', 'error'].map((v) => ({
                type: 'radio',
                id: `level-${v}`,
                label: t(`console.filter.${v}`),
                checked: level === v,
              })),
            },
            {
              type: 'submenu',
              id: 'more',
              label: L('Ещё', 'More'),
              items: [
                { id: 'update', label: L('Обновить агента', 'Update agent'), icon: <Icon name="download" /> },
                { id: 'disabled', label: L('Недоступно', 'Unavailable'), disabled: true },
              ],
            },
            { type: 'separator' },
            { id: 'forget', label: L('Забыть сервер', 'Forget server'), icon: <Icon name="trash" />, danger: true, shortcut: 'Delete' },
          ]}
        />
      </div>
    </Section>
  );
}

function DialogDemo() {
  const [open, setOpen] = useState(false);
  return (
    <Section title={L('Диалог', 'Dialog')}>
      <div class="g-row">
        <Button id="g-open-dialog" onClick={() => setOpen(true)}>
          {L('Забыть сервер…', 'Forget server…')}
        </Button>
      </div>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent
          title={L(`Забыть ${'web-01.example.net'}?`, `Forget ${'web-01.example.net'}?`)}
          description={L(
            'Сервер пропадёт из списка. Агент на сервере продолжит работать.',
            'The server leaves the list. The agent on the server keeps running.',
          )}
          closeLabel={t('common.close')}
          actions={
            <>
              <Button onClick={() => setOpen(false)}>{t('common.cancel')}</Button>
              <Button variant="danger" onClick={() => setOpen(false)}>
                <Icon name="trash" />
                {L('Забыть', 'Forget')}
              </Button>
            </>
          }
        >
          <TextField label={L('Введите имя сервера', 'Type the server name')} placeholder="web-01" />
        </DialogContent>
      </Dialog>
    </Section>
  );
}

function Gallery() {
  const actions = bridgeWindowActions();
  return (
    <KitLanguage language={lang}>
      <TooltipLayer />
      <WindowFrame
        title="Tarnwick"
        onDragWindow={actions?.onDragWindow}
        onToggleWindow={actions?.onToggleWindow}
        controls={
          <>
            <WindowControlButton kind="notifications" unread aria-label={L('Уведомления', 'Notifications')} data-wisp-tooltip="label" />
            <WindowControls
              labels={{ minimize: t('window.minimize'), maximize: t('window.maximize'), restore: t('window.restore'), close: t('window.close') }}
            />
          </>
        }
      >
        <main class="g-grid">
          <Buttons />
          <Choices />
          <Fields />
          <Callouts />
          <Rows />
          <Progress />
          <Menus />
          <DialogDemo />
          <Screens />
          <Marks />
          <Steps />
        </main>
      </WindowFrame>
    </KitLanguage>
  );
}

render(<Gallery />, document.getElementById('root'));
document.documentElement.setAttribute('data-gallery-ready', 'true');
