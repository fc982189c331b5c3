// A blank page with the kit for browser tests: tests render what they need
// through window.kitTest.
import { h, render, Fragment } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import * as publicKit from '../../../src/kit/index.js';
import { WispMenu } from '../../../src/kit/menu.js';
import './gallery.css';

const container = document.getElementById('root');
container.id = 'fixture';

// The public kit and the one controller the menu tests drive over markup.
const kit = { ...publicKit, WispMenu };

window.kitTest = {
  kit,
  h,
  Fragment,
  useState,
  // Mounted with its effects run (the menu's controller attaches in one), so
  // a key pressed right after the mount already reaches it.
  mount(vnode) {
    act(() => {
      render(null, container);
      render(vnode, container);
    });
  },
  unmount() {
    act(() => render(null, container));
  },
};
document.documentElement.setAttribute('data-fixture-ready', 'true');
