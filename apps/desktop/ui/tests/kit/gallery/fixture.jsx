// A blank page with the kit for browser tests: tests render what they need
// through window.kitTest.
import { h, render, Fragment } from 'preact';
import { useState } from 'preact/hooks';
import * as kit from '../../../src/kit/index.js';
import './gallery.css';

const container = document.getElementById('root');
container.id = 'fixture';

window.kitTest = {
  kit,
  h,
  Fragment,
  useState,
  mount(vnode) {
    render(null, container);
    render(vnode, container);
  },
  unmount() {
    render(null, container);
  },
};
document.documentElement.setAttribute('data-fixture-ready', 'true');
