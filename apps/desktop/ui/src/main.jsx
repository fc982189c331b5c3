// Start of the main window's page: render the root, then reveal the window,
// which the shell creates hidden. A start that fails still shows the window,
// so the user is never left with nothing, and the failure reaches the console.
import { render } from 'preact';
import { useEffect } from 'preact/hooks';
import './kit/index.js';
import { currentWindow } from './bridge/index.js';

function Root({ onCommitted }) {
  useEffect(onCommitted, []);
  return null;
}

function start() {
  const win = currentWindow();
  const show = () => win?.show().catch((error) => reportError(error));
  try {
    const root = document.getElementById('root');
    if (!root) throw new Error('В index.html нет элемента #root');
    render(<Root onCommitted={show} />, root);
  } catch (error) {
    show();
    throw error;
  }
}

start();
