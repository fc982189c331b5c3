// The setup page's start: the kit's styles, the page's own, the screen.
import { render } from 'preact';
import '@kit/index.js';
import './setup.css';
import { SetupScreen } from './SetupScreen.jsx';

const root = globalThis.document.getElementById('root');
if (root) render(<SetupScreen />, root);
