import './kit/index.js';
import './secondary/index.js';
