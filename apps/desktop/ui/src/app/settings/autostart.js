// Start at sign-in through the shell's autostart plug-in, and the state of
// its switch on the welcome step: unknown until the plug-in answers, then on
// or off. A failed toggle keeps the old state, reaches the console and is
// flagged (`refused`) until the next toggle, for the page to read it out.
import { invoke } from '../../bridge/index.js';

const autostartPlugin = Object.freeze({
  isEnabled: () => invoke('plugin:autostart|is_enabled', {}),
  enable: () => invoke('plugin:autostart|enable', {}),
  disable: () => invoke('plugin:autostart|disable', {}),
});

/**
 * The switches' state machine. `onChange({state, pending, refused})` runs on
 * every change; `state` is 'unknown', 'on' or 'off'; `refused` is true once
 * the last toggle failed. `dispose` drops answers that arrive later.
 */
export function createAutostartSwitch(onChange, { plugin = autostartPlugin, log = console } = {}) {
  let state = 'unknown';
  let pending = false;
  let refused = false;
  let live = true;
  const emit = () => live && onChange({ state, pending, refused });

  Promise.resolve()
    .then(() => plugin.isEnabled())
    .then(
      (enabled) => {
        if (!live) return;
        state = enabled === true ? 'on' : 'off';
        emit();
      },
      () => {
        if (!live) return;
        state = 'off';
        emit();
      },
    );

  return {
    get: () => ({ state, pending, refused }),
    async toggle(wanted) {
      if (!live || pending || state === 'unknown') return;
      const target = wanted ? 'on' : 'off';
      if (target === state) return;
      pending = true;
      refused = false;
      emit();
      try {
        await (wanted ? plugin.enable() : plugin.disable());
        if (live) state = target;
      } catch (error) {
        log.error('автозапуск не переключился', error);
        refused = true;
      } finally {
        pending = false;
        emit();
      }
    },
    dispose() {
      live = false;
    },
  };
}

/**
 * Whether each switch may be used: start at sign-in, and start minimized.
 * Start at sign-in stays usable while its answer is awaited: it is busy then
 * and keeps the focus.
 */
export function autostartSwitchesEnabled({ state, pending }) {
  return {
    autostart: state !== 'unknown',
    minimized: state === 'on' && !pending,
  };
}
