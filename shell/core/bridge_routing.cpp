// Messages from pages: the bridge's token check, the access check, and the
// routing of every call to the shell's built-in modules, the program's
// commands or a plug-in.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "shell/core/command_table.h"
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

// The shell's own modules: their operations are served here, never by a
// plug-in of that name.
constexpr std::string_view kModules[] = {"app",  "event", "image",   "menu",  "path",
                                         "resources", "tray", "webview", "window"};

}  // namespace

// Checks run cheapest first: size, token prefix, full parse, token again, then id and cmd. Only
// after that is a responder made, so every later failure is answered to the page, while earlier
// failures are only logged. Access is checked before the argument type, so a caller without access
// learns nothing about its arguments.
void Core::handle_message(WindowRecord& record, std::string_view text) {
  if (text.size() > kMaxBridgeMessage) {
    diagnostic("слишком большое сообщение моста в окне «" + record.label + "» отброшено");
    return;
  }
  // The bridge writes its token first: a message that does not begin with
  // this window's token is dropped before anything else of it is read.
  const std::string head = "{\"t\":\"" + record.token + "\",";
  // An empty token would make the prefix match any message whose "t" is empty, so a window without
  // a token drops every message.
  if (record.token.empty() || !text.starts_with(head)) {
    diagnostic("сообщение без метки моста в окне «" + record.label + "» отброшено");
    return;
  }
  // The prefix is only a quick screen on the raw text; the decision rests on the parsed "t"
  // compared again below.
  auto parsed = json::parse(text);
  const json::Value* token = parsed && parsed->is_object() ? parsed->find("t") : nullptr;
  if (!token || !token->is_string() || token->as_string() != record.token) {
    diagnostic("сообщение без метки моста в окне «" + record.label + "» отброшено");
    return;
  }
  const json::Value* id = parsed->find("id");
  const json::Value* cmd = parsed->find("cmd");
  // get_uint64 yields nothing for a value that is not an unsigned integer, so such an id drops the
  // message; an id of 0 is accepted.
  if (!id || !id->get_uint64() || !cmd || !cmd->is_string()) {
    diagnostic("неполное сообщение моста в окне «" + record.label + "» отброшено");
    return;
  }
  const std::string key = cmd->as_string();
  // The responder is tied to this window's webview and generation as they are now, so the answer
  // goes to the page instance that sent the call.
  Responder responder = hub->make_responder(record.webview, record.generation, *id->get_uint64(), key);
  json::Value args = json::Value::object();
  if (json::Value* a = parsed->find("args")) args = std::move(*a);
  // The arguments were moved out above; resetting releases the rest of the parsed message before
  // the call is handled.
  parsed = json::Value();

  std::string name = key, module;
  if (key.starts_with("plugin:")) {
    auto bar = key.find('|');
    // 7 is the length of "plugin:". For "plugin:dialog|open" module is "dialog" and name is
    // "open"; for "plugin:dialog" with no bar module is "dialog" and name is empty, which is
    // rejected as not found below.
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

  // A plug-in named like a shell module never sees calls under that name. An op missing from
  // kBuiltins, such as any "path" op, is answered with not_implemented rather than not-found.
  if (!module.empty() && is_shell_module(module)) {
    if (!handle_builtin(record, module, name, req)) responder.reject(not_implemented(key));
    return;
  }
  bool served = false;
  if (module.empty()) {
    // A key without the "plugin:" prefix goes to the program's handler; an unset handler counts as
    // not served.
    served = commands && commands(req);
  } else {
    // When several plug-ins share a name, only the first one registered is asked.
    auto p = std::find_if(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.name == module; });
    served = p != plugins.end() && p->commands && p->commands(req);
  }
  if (!served) responder.reject(command_not_found(key));
}

namespace {

// One operation of the shell's built-in modules: it answers the request.
struct Builtin {
  std::string_view module, op;
  // Must answer the request itself; handle_builtin does not answer after it.
  void (*run)(Core& core, WindowRecord& record, CommandRequest& req);
};

// The event name argument `key`, or nothing once the request is rejected.
std::optional<std::string> event_arg(CommandRequest& req, std::string_view key) {
  // The comma form rejects the request and returns nothing, so callers only test the optional and
  // return.
  auto e = req.arg<std::string>(key);
  if (!e) return req.reject(e.error()), std::nullopt;
  if (!valid_event_name(*e))
    return req.reject(invalid_args(req.key(), key, "event names use letters, digits, '-', '/', ':' and '_'")),
           std::nullopt;
  return *e;
}

// With on, "handler" is added to the event's set, so the same id twice is kept once. Without it,
// "eventId" is removed, and an emptied set is dropped so the map keeps no names without listeners.
// Unlisten of an unknown event still resolves with null.
void listen(Core& core, WindowRecord& record, CommandRequest& req, bool on) {
  auto ev = event_arg(req, "event");
  if (!ev) return;
  auto id = req.arg<std::uint64_t>(on ? "handler" : "eventId");
  if (!id) return req.reject(id.error());
  if (on) {
    record.listeners[*ev].insert(*id);
  } else if (auto it = record.listeners.find(*ev); it != record.listeners.end()) {
    it->second.erase(*id);
    if (it->second.empty()) record.listeners.erase(it);
  }
  req.resolve(on ? json::Value(*id) : json::Value());
  // Events held for this window until its page listened: after the answer,
  // so the page has its listener in place when they come.
  if (auto held = record.held_events.find(*ev); on && held != record.held_events.end()) {
    std::vector<json::Value> events = std::move(held->second);
    record.held_events.erase(held);
    for (const auto& payload : events) core.deliver_event(record, *ev, payload);
  }
}

// The target is read before the event name, so emit_to without a target is rejected on "target"
// first. A missing payload becomes JSON null.
void emit(Core& core, CommandRequest& req, bool to_one) {
  std::optional<std::string> target;
  if (to_one) {
    auto t = req.arg<std::string>("target");
    if (!t) return req.reject(t.error());
    target = *t;
  }
  auto ev = event_arg(req, "event");
  if (!ev) return;
  auto payload = req.optional_arg<json::Value>("payload");
  if (!payload) return req.reject(payload.error());
  json::Value p = payload->value_or(json::Value());
  if (!target) {
    core.emit_on_main(*ev, p);
    return req.resolve(json::Value());
  }
  auto it = core.windows.find(*target);
  // The target is a window label; an unknown label is rejected, and the event is not held for it.
  if (it == core.windows.end()) return req.reject(window_not_found(*target));
  core.deliver_event(*it->second, *ev, p);
  req.resolve(json::Value());
}

// A window operation without an answer of its own: null.
template <void (WindowImpl::*act)()>
void window_act(Core&, WindowRecord& record, CommandRequest& req) {
  ((*record.impl).*act)();
  req.resolve(json::Value());
}

// A window query answered with its value.
template <bool (WindowImpl::*query)() const>
void window_flag(Core&, WindowRecord& record, CommandRequest& req) {
  // The query's bool is sent back as a JSON boolean.
  req.resolve(json::Value(((*record.impl).*query)()));
}

// A missing or null theme gives nullopt, which makes the window follow the system. The match is
// exact, so "Dark" is rejected.
void set_theme(Core&, WindowRecord& record, CommandRequest& req) {
  auto t = req.optional_arg<std::string>("theme");
  if (!t) return req.reject(t.error());
  if (*t && **t != "light" && **t != "dark")
    return req.reject(invalid_args(req.key(), "theme", "expected \"light\", \"dark\" or null"));
  record.impl->set_theme(!*t ? std::nullopt : std::optional<Theme>(**t == "dark" ? Theme::Dark : Theme::Light));
  req.resolve(json::Value());
}

// [r, g, b] or [r, g, b, a], each 0 to 255: where a transparent window's
// screen cannot blend it, the page rests on this colour.
void set_background_color(Core&, WindowRecord& record, CommandRequest& req) {
  auto c = req.arg<json::Value>("color");
  if (!c) return req.reject(c.error());
  const auto bad = [&] { req.reject(invalid_args(req.key(), "color", "expected [r, g, b] or [r, g, b, a], 0 to 255")); };
  // For example [10, 20, 30] gives Color{10, 20, 30, 255}, since alpha keeps its default of 255.
  // [0, 0, 0, 256] or a five-item array is rejected.
  if (!c->is_array() || (c->items().size() != 3 && c->items().size() != 4)) return bad();
  std::uint8_t parts[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < c->items().size(); ++i) {
    auto v = c->items()[i].get_uint64();
    // An item that is not an unsigned integer, or is above 255, rejects the whole call before any
    // colour is set.
    if (!v || *v > 255) return bad();
    parts[i] = static_cast<std::uint8_t>(*v);
  }
  record.impl->set_background_color(Color{parts[0], parts[1], parts[2], parts[3]});
  req.resolve(json::Value());
}

void inner_size(Core&, WindowRecord& record, CommandRequest& req) {
  auto s = record.impl->inner_size();
  json::Value v = json::Value::object();
  // The width and height come from WindowImpl::inner_size, in physical pixels.
  v.set("width", json::Value(s.width));
  v.set("height", json::Value(s.height));
  req.resolve(std::move(v));
}

void close_window(Core& core, WindowRecord& record, CommandRequest& req) {
  // Answer first: the page may be gone once the window closes.
  req.resolve(json::Value());
  // Only the label is captured, not the record: the close runs later through the hub, so
  // request_close looks the window up again then and copes with it being gone.
  core.hub->post([&core, label = record.label] { core.request_close(label); });
}

// Each entry is found by a linear scan on module and op. internal_toggle_maximize runs the same
// action as toggle_maximize, and the "app" entries answer from the configured identity.
constexpr Builtin kBuiltins[] = {
    {"event", "listen", [](Core& c, WindowRecord& r, CommandRequest& q) { listen(c, r, q, true); }},
    {"event", "unlisten", [](Core& c, WindowRecord& r, CommandRequest& q) { listen(c, r, q, false); }},
    {"event", "emit", [](Core& c, WindowRecord&, CommandRequest& q) { emit(c, q, false); }},
    {"event", "emit_to", [](Core& c, WindowRecord&, CommandRequest& q) { emit(c, q, true); }},
    {"app", "name", [](Core& c, WindowRecord&, CommandRequest& q) { q.resolve(json::Value(c.config.identity.product_name)); }},
    {"app", "version", [](Core& c, WindowRecord&, CommandRequest& q) { q.resolve(json::Value(c.config.identity.version)); }},
    {"app", "identifier",
     [](Core& c, WindowRecord&, CommandRequest& q) { q.resolve(json::Value(c.config.identity.identifier)); }},
    {"window", "show", [](Core&, WindowRecord& r, CommandRequest& q) {
       // The page's show always asks for focus as well.
       r.impl->show(true);
       q.resolve(json::Value());
     }},
    {"window", "hide", window_act<&WindowImpl::hide>},
    {"window", "minimize", window_act<&WindowImpl::minimize>},
    {"window", "unminimize", window_act<&WindowImpl::unminimize>},
    {"window", "set_focus", window_act<&WindowImpl::focus>},
    {"window", "toggle_maximize", window_act<&WindowImpl::toggle_maximize>},
    {"window", "internal_toggle_maximize", window_act<&WindowImpl::toggle_maximize>},
    {"window", "start_dragging", window_act<&WindowImpl::start_dragging>},
    {"window", "is_maximized", window_flag<&WindowImpl::is_maximized>},
    {"window", "is_minimized", window_flag<&WindowImpl::is_minimized>},
    {"window", "is_visible", window_flag<&WindowImpl::is_visible>},
    {"window", "is_focused", window_flag<&WindowImpl::is_focused>},
    {"window", "theme", [](Core&, WindowRecord& r, CommandRequest& q) { q.resolve(theme_value(r.impl->theme())); }},
    {"window", "scale_factor",
     [](Core&, WindowRecord& r, CommandRequest& q) { q.resolve(json::Value(r.impl->scale_factor())); }},
    {"window", "inner_size", inner_size},
    {"window", "set_theme", set_theme},
    {"window", "set_background_color", set_background_color},
    {"window", "close", close_window},
};

}  // namespace

// The first matching entry runs and answers the request; false means the pair is not in the table,
// and the caller then answers not_implemented.
bool Core::handle_builtin(WindowRecord& record, std::string_view module, std::string_view op, CommandRequest& req) {
  for (const Builtin& builtin : kBuiltins) {
    if (builtin.module != module || builtin.op != op) continue;
    builtin.run(*this, record, req);
    return true;
  }
  return false;
}

}  // namespace twk::shell::detail

namespace twk::shell {

// True for module names reserved to the shell, including ones with no operations in kBuiltins.
bool is_shell_module(std::string_view module) {
  return std::find(std::begin(detail::kModules), std::end(detail::kModules), module) != std::end(detail::kModules);
}

// True only for a module and op pair listed in kBuiltins, so a reserved module such as "tray"
// serves nothing here.
bool serves_shell_operation(std::string_view module, std::string_view op) {
  return std::any_of(std::begin(detail::kBuiltins), std::end(detail::kBuiltins),
                     [&](const detail::Builtin& b) { return b.module == module && b.op == op; });
}

// Each entry is written as "module|op", for example "event|listen", in table order.
std::vector<std::string> shell_operations() {
  std::vector<std::string> out;
  for (const detail::Builtin& b : detail::kBuiltins) out.push_back(std::string(b.module) + "|" + std::string(b.op));
  return out;
}

}  // namespace twk::shell
