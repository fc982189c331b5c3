function (token, label) {
  "use strict";
  if (window.__TWK__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.twk;
  if (!handler) return;
  // Everything the bridge relies on is taken now, before any page script
  // runs: a page that replaces a built-in later changes nothing here.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const post = uncurry(handler.postMessage).bind(null, handler);
  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const mapForEach = uncurry(Map.prototype.forEach);
  const mapSize = uncurry(Object.getOwnPropertyDescriptor(Map.prototype, "size").get);
  const promiseThen = uncurry(Promise.prototype.then);
  const promiseReject = Promise.reject.bind(Promise);
  const later = setTimeout;
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const MAX_MESSAGE = 1024 * 1024;  // bytes of UTF-8: the shell drops longer messages unread
  const CHANNEL_MARK = "__TWK_CHANNEL__";
  const pending = new MapCtor();   // call id -> {resolve, reject}
  const channels = new MapCtor();  // channel id -> Channel
  const listeners = new MapCtor(); // event -> Map(listener id -> handler)
  let nextCall = 1;
  let nextChannel = 1;
  let nextListener = 1;

  // Whether the message is longer than the shell takes: the shell counts
  // bytes of UTF-8 (the serialised text holds no lone surrogates). A text
  // with more UTF-16 units than the limit has more bytes too.
  function tooLong(text) {
    if (text.length > MAX_MESSAGE) return true;
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
      const c = charCodeAt(text, i);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        bytes += 4;
        ++i;
      } else bytes += 3;
    }
    return bytes > MAX_MESSAGE;
  }

  function invoke(key, args) {
    return new PromiseCtor((resolve, reject) => {
      if (typeof key !== "string" || key.length === 0) {
        reject("invoke: the command key must be a non-empty string");
        return;
      }
      const id = nextCall++;
      let text;
      try {
        // The token comes first: the shell checks it before reading the rest.
        text = stringify({ t: token, id, cmd: key, args: args === undefined ? {} : args });
      } catch (e) {
        reject("invoke: the arguments of " + key + " cannot be serialised: " + e);
        return;
      }
      if (typeof text !== "string" || tooLong(text)) {
        reject("invoke: the arguments of " + key + " are larger than 1 MiB");
        return;
      }
      mapSet(pending, id, { resolve, reject });
      post(text);
    });
  }

  class Channel {
    #id = nextChannel++;
    #handler = null;
    #queue = [];
    constructor(onmessage) {
      mapSet(channels, this.#id, this);
      if (onmessage) this.onmessage = onmessage;
    }
    get id() { return this.#id; }
    get onmessage() { return this.#handler; }
    set onmessage(fn) {
      this.#handler = typeof fn === "function" ? fn : null;
      if (!this.#handler) return;
      const queued = this.#queue;
      this.#queue = [];
      for (let i = 0; i < queued.length; ++i) this.#handler(queued[i]);
    }
    _deliver(message) {
      if (this.#handler) this.#handler(message);
      else this.#queue[this.#queue.length] = message;
    }
    toJSON() { return { [CHANNEL_MARK]: this.#id }; }
  }

  function unlisten(event, id) {
    const set = mapGet(listeners, event);
    if (set) {
      mapDelete(set, id);
      if (mapSize(set) === 0) mapDelete(listeners, event);
    }
    return invoke("plugin:event|unlisten", { event, eventId: id });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return promiseReject("listen: the handler must be a function");
    const id = nextListener++;
    let set = mapGet(listeners, event);
    if (!set) mapSet(listeners, event, (set = new MapCtor()));
    mapSet(set, id, handler);
    return promiseThen(invoke("plugin:event|listen", { event, handler: id }),
      () => () => unlisten(event, id),
      (e) => {
        mapDelete(set, id);
        throw e;
      });
  }

  function report(e) {
    later(() => { throw e; });
  }

  function deliver(items) {
    for (let i = 0; i < items.length; ++i) {
      const item = items[i];
      switch (item[0]) {
        case "r": {
          const call = mapGet(pending, item[1]);
          if (!call) break;
          mapDelete(pending, item[1]);
          if (item[2]) call.resolve(item[3]);
          else call.reject(item[3]);
          break;
        }
        case "e": {
          const set = mapGet(listeners, item[1]);
          if (!set) break;
          const current = [];
          mapForEach(set, (fn, id) => { current[current.length] = [id, fn]; });
          for (let j = 0; j < current.length; ++j) {
            try { current[j][1]({ event: item[1], id: current[j][0], payload: item[2] }); } catch (e) { report(e); }
          }
          break;
        }
        case "c": {
          const ch = mapGet(channels, item[1]);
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
    window: freeze({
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
      setBackgroundColor: (color) => win("set_background_color", { color }),
      innerSize: () => win("inner_size"),
      scaleFactor: () => win("scale_factor"),
      onResized: (handler) => listen("twk://resize", handler),
    }),
    app: freeze({
      name: () => invoke("plugin:app|name"),
      version: () => invoke("plugin:app|version"),
      identifier: () => invoke("plugin:app|identifier"),
    }),
  };
  defineProperty(window, "__TWK_IPC__", { value: freeze({ d: deliver }) });
  defineProperty(window, "__TWK__", { value: freeze(api), enumerable: true });
}
