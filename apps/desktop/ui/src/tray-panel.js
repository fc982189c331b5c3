import './kit/index.js';
