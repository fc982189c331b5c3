// The main window's page.
import './appearance/styles.js';
import './kit/index.js';
import './app/app.css';
import { startMainPage } from './app/start.jsx';

startMainPage();
