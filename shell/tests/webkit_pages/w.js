// Test page for the shell's window tests: the window's label picks the
// scenario; results go back through the "report" command.
(function () {
  const T = window.__TWK__;
  if (!T) return;
  const label = T.window.label;
  const settle = (p) => p.then((v) => ({ ok: true, v: v === undefined ? null : v }), (e) => ({ ok: false, v: String(e) }));
  const report = (results) => T.invoke("report", { label, results });
  const port = new URLSearchParams(location.search).get("port");
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function limits() {
    const r = {};
    // The bridge refuses what the shell would drop.
    r.big = await settle(T.invoke("probe", { value: "x".repeat(2 * 1024 * 1024) }));
    // The limit is in bytes of UTF-8, as the shell counts: every call gets an
    // answer, whatever its characters.
    const sized = (p) => settle(p).then((o) => (o.ok ? { ok: true, length: o.v.length } : o));
    r.asciiUnder = await sized(T.invoke("echo", { value: "x".repeat(1024 * 1024 - 100) }));
    r.cyrillicUnder = await sized(T.invoke("echo", { value: "я".repeat(500 * 1024) }));
    r.cyrillicOver = await sized(T.invoke("echo", { value: "я".repeat(600 * 1024) }));
    // Raw messages past the bridge: too long, and with a wrong token.
    const h = window.webkit.messageHandlers.twk;
    h.postMessage("{\"t\":\"" + "0".repeat(32) + "\",\"id\":1,\"cmd\":\"probe\",\"args\":{\"pad\":\"" + "y".repeat(2 * 1024 * 1024) + "\"}}");
    h.postMessage(JSON.stringify({ t: "not-the-token", id: 2, cmd: "probe", args: {} }));
    h.postMessage(JSON.stringify({ id: 3, cmd: "probe", args: {}, t: "x" }));
    // A page that replaces built-ins afterwards does not change the bridge.
    JSON.stringify = () => "{}";
    Map.prototype.get = () => undefined;
    r.after = await settle(T.invoke("echo", { value: "still here" }));
    await report(r);
  }

  // Every target is refused when it is asked for: nothing reaches the server.
  async function nav() {
    const targets = [
      "http://127.0.0.1:" + port + "/leak-top",
      "http://localhost:" + port + "/leak-localhost",
      "https://127.0.0.1:" + port + "/leak-https",
      "data:text/html,<p>data</p>",
      "file:///etc/hostname",
    ];
    for (const t of targets) {
      location.href = t;
      await sleep(150);
    }
    const f = document.createElement("iframe");
    f.src = "http://127.0.0.1:" + port + "/leak-frame";
    document.body.appendChild(f);
    window.open("http://127.0.0.1:" + port + "/leak-popup");
    const a = document.createElement("a");
    a.href = "/w.js";
    a.download = "w.js";
    document.body.appendChild(a);
    a.click();
    await sleep(800);
    await report({ still: location.href });
  }

  // A remote page asks for a download two ways.
  async function download() {
    const a = document.createElement("a");
    a.href = "/w.js";
    a.download = "w.js";
    document.body.appendChild(a);
    a.click();
    await sleep(300);
    location.href = "/download";
    await sleep(800);
    await report({ still: location.pathname });
  }

  async function jar() {
    const r = { cookie: document.cookie, stored: localStorage.getItem("k"), session: sessionStorage.getItem("k") };
    document.cookie = "k=" + label + "; path=/";
    localStorage.setItem("k", label);
    sessionStorage.setItem("k", label);
    r.own = document.cookie;
    await report(r);
  }

  async function cut() {
    await T.listen("cut", async () => {
      const r = {};
      r.fetch = await settle(fetch("/after-cut-fetch").then((x) => x.status));
      const img = new Image();
      img.src = "/after-cut-image";
      location.href = "/after-cut-nav";
      await sleep(500);
      r.still = location.pathname;
      await report(r);
    });
    const r = { before: await settle(fetch("/before-cut").then((x) => x.status)) };
    await report(r);
  }

  // Requests one after another, by fetch and by XHR, for as long as the
  // page lives: every path names the window and the round.
  async function loop() {
    const xhr = (path) =>
      new Promise((done) => {
        const x = new XMLHttpRequest();
        x.open("GET", path);
        x.onloadend = done;
        x.send();
      });
    document.body.textContent = "Страница " + label + " ещё работает";
    await report({ looping: true });
    for (let i = 0; i < 100000; i++) {
      await settle(fetch("/tick/" + label + "/fetch/" + i));
      await xhr("/tick/" + label + "/xhr/" + i);
    }
  }

  async function storeListener() {
    window.addEventListener("storage", (e) => report({ key: e.key, value: e.newValue }));
    await report({ listening: true, seen: localStorage.getItem("shared") });
  }
  async function storeWriter() {
    await T.listen("write", () => {
      localStorage.setItem("shared", "from " + label + " " + Date.now() + " " + Math.random());
      report({ written: true });
    });
    await report({ ready: true });
  }

  function look() {
    const dark = matchMedia("(prefers-color-scheme: dark)");
    const reduce = matchMedia("(prefers-reduced-motion: reduce)");
    const send = (why) =>
      report({ why, dark: dark.matches, reduce: reduce.matches, visibility: document.visibilityState, width: innerWidth });
    dark.addEventListener("change", () => send("dark"));
    reduce.addEventListener("change", () => send("reduce"));
    document.addEventListener("visibilitychange", () => send("visibility"));
    window.addEventListener("resize", () => send("resize"));
    T.listen("look", () => send("asked"));
    send("start");
  }

  async function clip() {
    const r = {};
    r.secure = window.isSecureContext;
    r.write = await settle(navigator.clipboard.writeText("скопировано " + label));
    r.read = await settle(navigator.clipboard.readText());
    await report(r);
  }

  // A title bar as the page kit draws it: a press and a move of 3 px or
  // more start the window's move; the shell does the rest.
  async function drag() {
    let start = null;
    window.addEventListener("pointerdown", (e) => {
      if (e.button === 0) start = [e.screenX, e.screenY];
      report({ down: [e.button, e.screenX, e.screenY] });
    });
    window.addEventListener("pointermove", (e) => {
      if (!start || !(e.buttons & 1) || Math.hypot(e.screenX - start[0], e.screenY - start[1]) < 3) return;
      start = null;
      T.window.startDragging().then(() => report({ dragging: true }), (e) => report({ dragging: String(e) }));
    });
    window.addEventListener("pointerup", () => { start = null; });
    await T.listen("maximize", async () => {
      await T.window.toggleMaximize();
      report({ toggled: true });
    });
    await report({ ready: true });
  }

  // Its layout size before and after the show.
  async function plain() {
    const size = () => ({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", () => report(size()));
    await report(size());
  }

  const scenarios = {
    drag, plain,
    limits, nav, download: download, jar, cut, loop, "store-listener": storeListener, "store-writer": storeWriter,
    look, clip,
  };
  const name = label.replace(/^server-/, "").replace(/-\d+$/, "");
  const run = scenarios[name];
  if (run) document.addEventListener("DOMContentLoaded", () => Promise.resolve(run()).catch((e) => report({ crashed: String(e) })));
})();
