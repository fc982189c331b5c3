// Whether this run stays in the tray: only a launch at sign-in
// ("--minimized"), with a tray to live in, and with start minimized on.
import { invoke } from '../bridge/index.js';

export async function decideStartHidden(preferences, call = invoke) {
  const launch = await call('tray_launch', {});
  const hidden = launch?.minimized === true && launch?.trayAvailable === true && preferences.get().autostartMinimized === true;
  if (hidden) await call('app_start_hidden', {});
  return hidden;
}
