// The shell's bridge inside a Vitest (happy-dom) window, over a FakeBackend.
// The bridge installs itself once per window; each `fakeShell` call gives it a
// fresh backend.
import { FakeBackend, fakeShellScript } from './fake-backend.js';

let current = null;

export function fakeShell(label = 'main') {
  if (!window.__TWK__) {
    window.__twkFakePost = (text) => current.receive(text);
    window.eval(fakeShellScript(label, '__twkFakePost'));
  }
  current = new FakeBackend({ label, deliver: (items) => window.__TWK_IPC__.d(items) });
  return current;
}
