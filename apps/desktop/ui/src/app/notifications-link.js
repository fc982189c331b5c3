// The main page's link to its notification store. The store connects itself
// here when it is built into the page; until then the page runs without one
// and nothing is flushed before the window closes.
let connector = null;
let connected = null;

/** `connect()` resolves with an object offering `flush()`. */
export function setNotificationConnector(connect) {
  connector = connect;
}

/** Step of the start: never fails the start. */
export async function connectNotifications() {
  if (!connector) return null;
  try {
    connected = await connector();
  } catch (error) {
    console.warn('уведомления не подключились', error);
    connected = null;
  }
  return connected;
}

/** The connected store, or null. */
export function notificationStore() {
  return connected;
}
