function (token, label) {
  "use strict";
  if (window.__TWK__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.twk;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const CHANNEL_MARK = "__TWK_CHANNEL__";
  const pending = new Map();   // call id -> {resolve, reject}
  const channels = new Map();  // channel id -> Channel
  const listeners = new Map(); // event -> Map(listener id -> handler)
  let nextCall = 1;
  let nextChannel = 1;
  let nextListener = 1;

  function invoke(key, args) {
    return new Promise((resolve, reject) => {
      if (typeof key !== "string" || key.length === 0) {
        reject("invoke: the command key must be a non-empty string");
        return;
      }
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ t: token, id, cmd: key, args: args === undefined ? {} : args });
      } catch (e) {
        reject("invoke: the arguments of " + key + " cannot be serialised: " + e);
        return;
      }
      pending.set(id, { resolve, reject });
      post(text);
    });
  }

  class Channel {
    #id = nextChannel++;
    #handler = null;
    #queue = [];
    constructor(onmessage) {
      channels.set(this.#id, this);
      if (onmessage) this.onmessage = onmessage;
    }
    get id() { return this.#id; }
    get onmessage() { return this.#handler; }
    set onmessage(fn) {
      this.#handler = typeof fn === "function" ? fn : null;
      if (!this.#handler) return;
      const queued = this.#queue;
      this.#queue = [];
      for (const m of queued) this.#handler(m);
    }
    _deliver(message) {
      if (this.#handler) this.#handler(message);
      else this.#queue.push(message);
    }
    toJSON() { return { [CHANNEL_MARK]: this.#id }; }
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) {
      set.delete(id);
      if (set.size === 0) listeners.delete(event);
    }
    return invoke("plugin:event|unlisten", { event, eventId: id });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen: the handler must be a function");
    const id = nextListener++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return invoke("plugin:event|listen", { event, handler: id }).then(
      () => () => unlisten(event, id),
      (e) => {
        set.delete(id);
        throw e;
      });
  }

  function report(e) {
    setTimeout(() => { throw e; });
  }

  function deliver(items) {
    for (const item of items) {
      switch (item[0]) {
        case "r": {
          const call = pending.get(item[1]);
          if (!call) break;
          pending.delete(item[1]);
          if (item[2]) call.resolve(item[3]);
          else call.reject(item[3]);
          break;
        }
        case "e": {
          const set = listeners.get(item[1]);
          if (!set) break;
          for (const [id, fn] of Array.from(set)) {
            try { fn({ event: item[1], id, payload: item[2] }); } catch (e) { report(e); }
          }
          break;
        }
        case "c": {
          const ch = channels.get(item[1]);
          if (!ch) break;
          try { ch._deliver(item[2]); } catch (e) { report(e); }
          break;
        }
      }
    }
  }

  const win = (op, args) => invoke("plugin:window|" + op, args);
  const api = {
    invoke,
    listen,
    unlisten,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      invoke("plugin:event|emit_to", { target, event, payload: payload === undefined ? null : payload }),
    Channel,
    window: Object.freeze({
      label,
      show: () => win("show"),
      hide: () => win("hide"),
      close: () => win("close"),
      minimize: () => win("minimize"),
      unminimize: () => win("unminimize"),
      toggleMaximize: () => win("toggle_maximize"),
      isMaximized: () => win("is_maximized"),
      isMinimized: () => win("is_minimized"),
      isVisible: () => win("is_visible"),
      isFocused: () => win("is_focused"),
      setFocus: () => win("set_focus"),
      startDragging: () => win("start_dragging"),
      theme: () => win("theme"),
      setTheme: (theme) => win("set_theme", { theme: theme === undefined ? null : theme }),
      innerSize: () => win("inner_size"),
      scaleFactor: () => win("scale_factor"),
      onResized: (handler) => listen("twk://resize", handler),
    }),
    app: Object.freeze({
      name: () => invoke("plugin:app|name"),
      version: () => invoke("plugin:app|version"),
      identifier: () => invoke("plugin:app|identifier"),
    }),
  };
  Object.defineProperty(window, "__TWK_IPC__", { value: Object.freeze({ d: deliver }) });
  Object.defineProperty(window, "__TWK__", { value: Object.freeze(api), enumerable: true });
}
