// Test page for the shell's WebKit tests: runs the scenario of its window
// and reports what happened through the "report" command.
(function () {
  const T = window.__TWK__;
  if (!T) return;
  const label = T.window.label;
  const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
  const report = (results) => T.invoke("report", { label, results });

  async function main() {
    const r = {};
    r.resolve = await settle(T.invoke("echo", { value: { a: 1, s: "</script>\u2028\"'" } }));
    r.rejectObj = await settle(T.invoke("fail_obj"));
    r.rejectStr = await settle(T.invoke("fail_str"));
    r.argErr = await settle(T.invoke("echo", {}));
    r.notFound = await settle(T.invoke("nope"));
    r.notImpl = await settle(T.invoke("plugin:menu|new"));
    r.dropped = await settle(T.invoke("drop"));
    r.inline = window.inlineRan === true;
    const s = document.createElement("script");
    s.textContent = "window.injectedRan = true;";
    document.head.appendChild(s);
    r.injected = window.injectedRan === true;
    const got = [];
    const ch = new T.Channel((m) => got.push(m));
    r.stream = await settle(T.invoke("stream", { count: 10000, onEvent: ch }));
    r.channelCount = got.length;
    r.channelOrdered = got.every((m, i) => m === i);
    await report(r);
  }

  async function probeOnly() {
    const r = {};
    r.probe = await settle(T.invoke("probe"));
    r.listen = await settle(T.listen("anything", () => {}));
    await report(r);
  }

  async function listener() {
    const seen = [];
    await T.listen("ping", (e) => seen.push(["ping", e.payload]));
    await T.listen("pong", (e) => {
      seen.push(["pong", e.payload]);
      report({ seen });
    });
    await T.invoke("ready");
  }

  async function holder() {
    const ch = new T.Channel(() => {});
    await T.invoke("hold", { onEvent: ch });
  }

  const run = { main, "tray-panel": probeOnly, a: listener, b: listener, c: holder }[label] ||
    (label.startsWith("server-") ? probeOnly : null);
  if (run) document.addEventListener("DOMContentLoaded", () => run().catch((e) => report({ crashed: String(e) })));
})();
