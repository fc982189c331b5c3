// Messages from pages: the bridge's token check, the access check, and the
// routing of every call to the shell's built-in modules, the program's
// commands or a plug-in.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "shell/core/detail.h"

namespace twk::shell::detail {

namespace {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

json::Value theme_value(Theme t) { return json::Value(t == Theme::Dark ? "dark" : "light"); }

}  // namespace

void Core::handle_message(WindowRecord& record, std::string_view text) {
  if (text.size() > kMaxBridgeMessage) {
    diagnostic("слишком большое сообщение моста в окне «" + record.label + "» отброшено");
    return;
  }
  // The bridge writes its token first: a message that does not begin with
  // this window's token is dropped before anything else of it is read.
  const std::string head = "{\"t\":\"" + record.token + "\",";
  if (record.token.empty() || !text.starts_with(head)) {
    diagnostic("сообщение без метки моста в окне «" + record.label + "» отброшено");
    return;
  }
  auto parsed = json::parse(text);
  const json::Value* token = parsed && parsed->is_object() ? parsed->find("t") : nullptr;
  if (!token || !token->is_string() || token->as_string() != record.token) {
    diagnostic("сообщение без метки моста в окне «" + record.label + "» отброшено");
    return;
  }
  const json::Value* id = parsed->find("id");
  const json::Value* cmd = parsed->find("cmd");
  if (!id || !id->get_uint64() || !cmd || !cmd->is_string()) {
    diagnostic("неполное сообщение моста в окне «" + record.label + "» отброшено");
    return;
  }
  const std::string key = cmd->as_string();
  Responder responder = hub->make_responder(record.webview, record.generation, *id->get_uint64(), key);
  json::Value args = json::Value::object();
  if (json::Value* a = parsed->find("args")) args = std::move(*a);
  parsed = json::Value();

  std::string name = key, module;
  if (key.starts_with("plugin:")) {
    auto bar = key.find('|');
    module = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    name = bar == std::string::npos ? std::string() : key.substr(bar + 1);
  }
  // The request owns the arguments from here on, so they are wiped however
  // the call ends.
  CommandRequest req(app, key, name, record.label, record.committed_url, std::move(args), responder, hub,
                     record.webview, record.generation);
  Caller caller{record.label, record.label, record.committed_url};
  if (!config.access.allows(key, caller, config.scheme)) return responder.reject(not_allowed(key));
  if (!req.args().is_object()) return responder.reject(invalid_args(key, "args", "expected an object"));
  if (key.starts_with("plugin:") && name.empty()) return responder.reject(command_not_found(key));

  static constexpr std::string_view kBuiltins[] = {"app",  "event",     "image", "menu",  "path",
                                                   "resources", "tray", "webview", "window"};
  if (!module.empty() && std::find(std::begin(kBuiltins), std::end(kBuiltins), module) != std::end(kBuiltins)) {
    if (!handle_builtin(record, module, name, req)) responder.reject(not_implemented(key));
    return;
  }
  bool served = false;
  if (module.empty()) {
    served = commands && commands(req);
  } else {
    auto p = std::find_if(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.name == module; });
    served = p != plugins.end() && p->commands && p->commands(req);
  }
  if (!served) responder.reject(command_not_found(key));
}

bool Core::handle_builtin(WindowRecord& record, std::string_view module, std::string_view op, CommandRequest& req) {
  auto fail = [&](const ShellError& e) { req.reject(e); };
  auto event_arg = [&](std::string_view key) -> std::optional<std::string> {
    auto e = req.arg<std::string>(key);
    if (!e) return fail(e.error()), std::nullopt;
    if (!valid_event_name(*e))
      return fail(invalid_args(req.key(), key, "event names use letters, digits, '-', '/', ':' and '_'")), std::nullopt;
    return *e;
  };
  if (module == "event") {
    if (op == "listen" || op == "unlisten") {
      auto ev = event_arg("event");
      if (!ev) return true;
      auto id = req.arg<std::uint64_t>(op == "listen" ? "handler" : "eventId");
      if (!id) return fail(id.error()), true;
      if (op == "listen") {
        record.listeners[*ev].insert(*id);
      } else if (auto it = record.listeners.find(*ev); it != record.listeners.end()) {
        it->second.erase(*id);
        if (it->second.empty()) record.listeners.erase(it);
      }
      req.resolve(op == "listen" ? json::Value(*id) : json::Value());
      return true;
    }
    if (op == "emit" || op == "emit_to") {
      std::optional<std::string> target;
      if (op == "emit_to") {
        auto t = req.arg<std::string>("target");
        if (!t) return fail(t.error()), true;
        target = *t;
      }
      auto ev = event_arg("event");
      if (!ev) return true;
      auto payload = req.optional_arg<json::Value>("payload");
      if (!payload) return fail(payload.error()), true;
      json::Value p = payload->value_or(json::Value());
      if (!target) {
        emit_on_main(*ev, p);
        req.resolve(json::Value());
        return true;
      }
      auto it = windows.find(*target);
      if (it == windows.end()) return fail(window_not_found(*target)), true;
      deliver_event(*it->second, *ev, p);
      req.resolve(json::Value());
      return true;
    }
    return false;
  }
  if (module == "app") {
    if (op == "name") return req.resolve(json::Value(config.identity.product_name)), true;
    if (op == "version") return req.resolve(json::Value(config.identity.version)), true;
    if (op == "identifier") return req.resolve(json::Value(config.identity.identifier)), true;
    return false;
  }
  if (module != "window") return false;
  WindowImpl& w = *record.impl;
  const std::string label = record.label;
  if (op == "show") return w.show(true), req.resolve(json::Value()), true;
  if (op == "hide") return w.hide(), req.resolve(json::Value()), true;
  if (op == "minimize") return w.minimize(), req.resolve(json::Value()), true;
  if (op == "unminimize") return w.unminimize(), req.resolve(json::Value()), true;
  if (op == "set_focus") return w.focus(), req.resolve(json::Value()), true;
  if (op == "toggle_maximize" || op == "internal_toggle_maximize")
    return w.toggle_maximize(), req.resolve(json::Value()), true;
  if (op == "start_dragging") return w.start_dragging(), req.resolve(json::Value()), true;
  if (op == "is_maximized") return req.resolve(json::Value(w.is_maximized())), true;
  if (op == "is_minimized") return req.resolve(json::Value(w.is_minimized())), true;
  if (op == "is_visible") return req.resolve(json::Value(w.is_visible())), true;
  if (op == "is_focused") return req.resolve(json::Value(w.is_focused())), true;
  if (op == "theme") return req.resolve(theme_value(w.theme())), true;
  if (op == "scale_factor") return req.resolve(json::Value(w.scale_factor())), true;
  if (op == "inner_size") {
    auto s = w.inner_size();
    json::Value v = json::Value::object();
    v.set("width", json::Value(s.width));
    v.set("height", json::Value(s.height));
    return req.resolve(std::move(v)), true;
  }
  if (op == "set_theme") {
    auto t = req.optional_arg<std::string>("theme");
    if (!t) return fail(t.error()), true;
    if (*t && **t != "light" && **t != "dark")
      return fail(invalid_args(req.key(), "theme", "expected \"light\", \"dark\" or null")), true;
    w.set_theme(!*t ? std::nullopt : std::optional<Theme>(**t == "dark" ? Theme::Dark : Theme::Light));
    return req.resolve(json::Value()), true;
  }
  if (op == "close") {
    // Answer first: the page may be gone once the window closes.
    req.resolve(json::Value());
    hub->post([this, label] { request_close(label); });
    return true;
  }
  return false;
}

}  // namespace twk::shell::detail
