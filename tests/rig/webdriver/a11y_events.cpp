/*
 * A listener on the AT-SPI accessibility bus, for tests that check what a screen reader would
 * hear. start finds the bus through the session bus and connects to it. It runs a thread with its
 * own main context that subscribes to object events, then registers the requested events with the
 * registry. On that thread, on_signal turns each signal into an A11yEvent, filling in pid, role,
 * live setting, name and text through further blocking calls, and appends it under the mutex,
 * waking waiters. Callers read copies of the events, wait for more or for a mark to be read out,
 * and walk the tree from their own thread.
 */
#include "tests/rig/webdriver/a11y_events.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace twk::rig {

namespace {

// A call's limit, one that fits a loaded machine: there the registry,
// started for the first listener, has taken more than 3 s to answer.
constexpr int kCallMs = 30000;

// The signal's member as AT-SPI names the event: "ChildrenChanged" →
// "children-changed".
std::string event_name(const std::string& member) {
  std::string out;
  for (char c : member) {
    // Only ASCII capitals start a new dash-joined word; lowercase letters, digits and anything
    // else are copied unchanged, and an empty member gives an empty name.
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Text without the object replacement characters that stand for children.
std::string plain(std::string text) {
  static const std::string kObject = "\xEF\xBF\xBC";
  // Each replacement character becomes a space rather than vanishing, so the words on either side
  // of a child stay apart.
  for (auto at = text.find(kObject); at != std::string::npos; at = text.find(kObject)) text.replace(at, kObject.size(), " ");
  std::string out;
  // Runs of spaces, newlines and tabs collapse to one space, and leading ones are dropped. For
  // example, "\n a\t\tb " becomes "a b " here and "a b" after the trailing trim.
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// State shared by the listener's thread and the callers. events and walked are read and written
// under mutex, while pids and names are touched only from on_signal's thread, so they need no
// lock.
struct A11yListener::State {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<A11yEvent> events;
  int marks = 0;  // the marks put so far, each with words of its own
  std::set<std::string> walked;  // the objects walks read: bus name and path
  std::map<std::string, pid_t> pids;  // touched on the listener's thread only
  std::map<std::string, std::string> names;  // the names a reader knows, by object; the same thread

  // A blocking call on the accessibility bus, limited to kCallMs. It gives null when the call
  // fails or the reply has another type; the error is discarded, and the caller must unref a
  // non-null result.
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method, GVariant* args,
                 const char* reply) {
    return g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, args, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  }
  // The answer is cached per sender, failures included as -1, so each sender's bus name is asked
  // about at most once.
  pid_t pid_of(const std::string& sender) {
    if (auto known = pids.find(sender); known != pids.end()) return known->second;
    pid_t pid = -1;
    if (GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", sender.c_str()), "(u)")) {
      guint32 got = 0;
      g_variant_get(r, "(u)", &got);
      g_variant_unref(r);
      pid = static_cast<pid_t>(got);
    }
    return pids[sender] = pid;
  }
  // Empty when the object does not answer.
  std::string role_of(const std::string& dest, const std::string& path) {
    std::string out;
    if (GVariant* r = call(dest, path, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)")) {
      const gchar* name = nullptr;
      g_variant_get(r, "(&s)", &name);
      out = name;
      g_variant_unref(r);
    }
    return out;
  }
  // The object's own "live" setting wins. Otherwise the "container-live" that an object inside a
  // live region carries is used: {container-live: polite} gives "polite". Empty means the object
  // is not in a live region, or the call failed.
  std::string live_of(const std::string& dest, const std::string& path) {
    std::string live, container;
    if (GVariant* r = call(dest, path, "org.a11y.atspi.Accessible", "GetAttributes", nullptr, "(a{ss})")) {
      GVariant* dict = g_variant_get_child_value(r, 0);
      const gchar* value = nullptr;
      if (g_variant_lookup(dict, "live", "&s", &value)) live = value;
      if (g_variant_lookup(dict, "container-live", "&s", &value)) container = value;
      g_variant_unref(dict);
      g_variant_unref(r);
    }
    return live.empty() ? container : live;
  }
  // Reads the Name property through Properties.Get; a failed call or a non-string value gives an
  // empty name.
  std::string name_of(const std::string& dest, const std::string& path) {
    std::string out;
    if (GVariant* r = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)")) {
      GVariant* boxed = nullptr;
      g_variant_get(r, "(v)", &boxed);
      if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) out = plain(g_variant_get_string(boxed, nullptr));
      g_variant_unref(boxed);
      g_variant_unref(r);
    }
    return out;
  }
  // The object's whole text, from offset 0 to -1. When that is empty, the texts of its first 20
  // children are joined with spaces, recursing down to depth 3. A list with no text of its own
  // whose two items read "a" and "b" thus gives "a b".
  std::string text_of(const std::string& dest, const std::string& path, int depth = 0) {
    std::string out;
    if (GVariant* r = call(dest, path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)")) {
      const gchar* text = nullptr;
      g_variant_get(r, "(&s)", &text);
      out = plain(text);
      g_variant_unref(r);
    }
    // Descent stops once an object has text of its own or three levels below the first object have
    // been read.
    if (!out.empty() || depth >= 3) return out;
    GVariant* count = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "ChildCount"), "(v)");
    if (!count) return out;
    GVariant* boxed = nullptr;
    g_variant_get(count, "(v)", &boxed);
    const gint32 n = g_variant_get_int32(boxed);
    g_variant_unref(boxed);
    g_variant_unref(count);
    // At most 20 children per object bound the calls one event can cost.
    for (gint32 i = 0; i < n && i < 20; ++i) {
      GVariant* child = call(dest, path, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
      if (!child) continue;
      const gchar *d = nullptr, *p = nullptr;
      g_variant_get(child, "((&s&o))", &d, &p);
      const std::string part = text_of(d, p, depth + 1);
      g_variant_unref(child);
      if (part.empty()) continue;
      if (!out.empty()) out += ' ';
      out += part;
    }
    return out;
  }

  // Runs on the listener's thread for each signal of the Object event interface. Signals whose
  // parameters are not a tuple of at least four, with a string first, are ignored.
  void on_signal(const gchar* sender, const gchar* path, const gchar* member, GVariant* params) {
    // (detail, detail1, detail2, any_data, …): what follows any_data
    // differs between toolkits (properties, or the application's root).
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(params) < 4) return;
    // The type is checked first, because extracting "&s" from a non-string child would fail.
    GVariant* first = g_variant_get_child_value(params, 0);
    const bool typed = g_variant_is_of_type(first, G_VARIANT_TYPE_STRING);
    g_variant_unref(first);
    if (!typed) return;
    const gchar* detail = nullptr;
    g_variant_get_child(params, 0, "&s", &detail);
    // A boxed any_data is unwrapped, so the checks for "(so)" and string below see the value
    // itself.
    GVariant* data = g_variant_get_child_value(params, 3);
    if (g_variant_is_of_type(data, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(data);
      g_variant_unref(data);
      data = inner;
    }
    A11yEvent e;
    e.pid = pid_of(sender);
    e.source = std::string(sender) + " " + path;
    // Member "StateChanged" with detail "focused" gives "state-changed:focused"; an empty detail
    // leaves only the event name.
    e.kind = event_name(member) + (detail && *detail ? std::string(":") + detail : "");
    e.source_role = role_of(sender, path);
    e.source_live = live_of(sender, path);
    // What a reader says of the object that took the focus: its name, as a
    // reader knows it. A reader keeps the name of an object it has seen and
    // changes it only when told (a name-change event).
    const std::string& key = e.source;
    // A name change refreshes the cached name. A focus event uses the cached one and reads the
    // name from the bus only the first time that object is seen.
    if (e.kind.starts_with("property-change:accessible-name")) {
      names[key] = name_of(sender, path);
    } else if (e.kind.starts_with("state-changed:focused")) {
      auto known = names.find(key);
      e.source_name = known != names.end() ? known->second : (names[key] = name_of(sender, path));
    }
    // A child's words matter where a reader says them: in a live region.
    // Reading every child's (the first one added is the whole page) kept
    // the listener seconds behind the page on a loaded machine.
    if (g_variant_is_of_type(data, G_VARIANT_TYPE("(so)"))) {
      const gchar *d = nullptr, *p = nullptr;
      g_variant_get(data, "(&s&o)", &d, &p);
      // Role and text are read only for a live-region source and a real child, not the null
      // object.
      if (!e.source_live.empty() && std::string(p) != "/org/a11y/atspi/null") {
        e.child_role = role_of(d, p);
        e.text = text_of(d, p);
      }
    } else if (g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
      e.text = plain(g_variant_get_string(data, nullptr));
    }
    g_variant_unref(data);
    {
      // The lock is released before notify_all, so woken waiters do not block on it at once.
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    changed.notify_all();
  }
};

// Takes the State that start has built and connected.
A11yListener::A11yListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The loop is quit and the thread joined before anything is unrefed, because the thread still
// unsubscribes from the bus and pops the context after its loop returns.
A11yListener::~A11yListener() {
  if (state_->loop) g_main_loop_quit(state_->loop);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->loop) g_main_loop_unref(state_->loop);
  if (state_->context) g_main_context_unref(state_->context);
  if (state_->bus) g_object_unref(state_->bus);
}

// Fails with a message naming the step when the session bus, the accessibility bus's address, the
// connection or any registration fails.
expected<std::unique_ptr<A11yListener>, std::string> A11yListener::start(const std::vector<std::string>& events) {
  auto state = std::make_unique<State>();
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    std::string why = error ? error->message : "no session bus";
    g_clear_error(&error);
    return unexpected("session bus: " + why);
  }
  // The session bus serves only to ask for the accessibility bus's address; it is released right
  // after the call.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
                                                &error);
  g_object_unref(session);
  if (!reply) {
    std::string why = error ? error->message : "no answer";
    g_clear_error(&error);
    return unexpected("the accessibility bus's address: " + why);
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  // Connecting as a message-bus client makes the connection say hello to the bus, which the signal
  // subscription and the calls to named services need.
  state->bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(reply);
  if (!state->bus) {
    std::string why = error ? error->message : "no connection";
    g_clear_error(&error);
    return unexpected("the accessibility bus: " + why);
  }
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  // The subscription is made on the listener's thread, whose context then
  // gets the signals.
  std::mutex ready_mutex;
  // start waits for the subscription, so signals sent after start returns reach on_signal.
  std::condition_variable ready;
  bool subscribed = false;
  // The State keeps its address when ownership moves into the listener, so the thread's pointer
  // stays valid.
  State* raw = state.get();
  // The thread uses the references to start's locals only until it signals readiness, and start
  // waits for that before those locals end.
  state->thread = std::thread([raw, &ready_mutex, &ready, &subscribed] {
    g_main_context_push_thread_default(raw->context);
    const guint id = g_dbus_connection_signal_subscribe(
        raw->bus, nullptr, "org.a11y.atspi.Event.Object", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* member, GVariant* params,
           gpointer self) { static_cast<State*>(self)->on_signal(sender, path, member, params); },
        raw, nullptr);
    {
      std::lock_guard lock(ready_mutex);
      subscribed = true;
    }
    ready.notify_all();
    // Runs until the destructor quits the loop; the unsubscription then happens on the same thread
    // and context.
    g_main_loop_run(raw->loop);
    g_dbus_connection_signal_unsubscribe(raw->bus, id);
    g_main_context_pop_thread_default(raw->context);
  });
  {
    std::unique_lock lock(ready_mutex);
    ready.wait(lock, [&] { return subscribed; });
  }
  // The listener exists before registering, so an early return destroys it through the destructor,
  // which stops the thread.
  std::unique_ptr<A11yListener> listener(new A11yListener(std::move(state)));
  // As a screen reader does: the applications send only the events some
  // listener registered for.
  for (const auto& event : events) {
    // Each event is registered with an empty list of properties and an empty application name.
    GVariant* done = g_dbus_connection_call_sync(
        listener->state_->bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
        "RegisterEvent", g_variant_new("(s@ass)", event.c_str(), g_variant_new_strv(nullptr, 0), ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
    if (!done) {
      std::string why = error ? error->message : "no answer";
      g_clear_error(&error);
      return unexpected("registering for " + event + ": " + why);
    }
    g_variant_unref(done);
  }
  return listener;
}

// Counts the events before putting the mark, so only later events can match. Each call gets new
// words from the marks counter, "twk-heard-mark-1" and then "twk-heard-mark-2". It gives false
// when mark fails or no read-out of the words arrives within limit.
bool A11yListener::caught_up(const std::function<bool(const std::string&)>& mark,
                             std::chrono::milliseconds limit) const {
  const std::size_t from = events().size();
  const std::string words = "twk-heard-mark-" + std::to_string(++state_->marks);
  if (!mark(words)) return false;
  return wait([&](const auto& events) { return read_out(events, words, from) >= 1; }, limit);
}

// A copy, taken under the lock.
std::vector<A11yEvent> A11yListener::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

// Returns once any event arrives or limit passes, whichever is first, without telling which.
void A11yListener::wait_for_more(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  const auto seen = state_->events.size();
  state_->changed.wait_for(lock, limit, [&] { return state_->events.size() != seen; });
}

// Looks through the desktop root's children, one per application, for one whose bus name belongs
// to process pid. A failed call skips that child.
bool A11yListener::has_application(pid_t pid) const {
  GVariant* count = g_dbus_connection_call_sync(
      state_->bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", "ChildCount"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
  if (!count) return false;
  GVariant* boxed = nullptr;
  g_variant_get(count, "(v)", &boxed);
  const gint32 n = g_variant_get_int32(boxed);
  g_variant_unref(boxed);
  g_variant_unref(count);
  for (gint32 i = 0; i < n; ++i) {
    GVariant* child = g_dbus_connection_call_sync(
        state_->bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
        "GetChildAtIndex", g_variant_new("(i)", i), G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr,
        nullptr);
    if (!child) continue;
    const gchar *d = nullptr, *p = nullptr;
    g_variant_get(child, "((&s&o))", &d, &p);
    GVariant* owner = g_dbus_connection_call_sync(state_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", d), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
    g_variant_unref(child);
    if (!owner) continue;
    guint32 got = 0;
    g_variant_get(owner, "(u)", &got);
    g_variant_unref(owner);
    if (static_cast<pid_t>(got) == pid) return true;
  }
  return false;
}

// Depth first from the desktop root. Children are pushed last index first, so they are visited in
// index order. Each visited object is recorded as "bus-name path", the same form as
// A11yEvent::source. The result is the count visited, stopping at most or at the deadline.
int A11yListener::walk(int most, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<std::pair<std::string, std::string>> todo{{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}};
  int seen = 0;
  // The deadline is checked only between objects, and one object can take several calls of up to
  // kCallMs each, so a walk can run past limit.
  while (!todo.empty() && seen < most && std::chrono::steady_clock::now() < until) {
    const auto [dest, path] = todo.back();
    todo.pop_back();
    ++seen;
    {
      std::lock_guard lock(state_->mutex);
      state_->walked.insert(dest + " " + path);
    }
    GVariant* count = g_dbus_connection_call_sync(
        state_->bus, dest.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.atspi.Accessible", "ChildCount"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallMs, nullptr, nullptr);
    if (!count) continue;
    GVariant* boxed = nullptr;
    g_variant_get(count, "(v)", &boxed);
    const gint32 n = g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(boxed) : 0;
    g_variant_unref(boxed);
    g_variant_unref(count);
    for (gint32 i = n - 1; i >= 0; --i) {
      GVariant* child = g_dbus_connection_call_sync(state_->bus, dest.c_str(), path.c_str(), "org.a11y.atspi.Accessible",
                                                    "GetChildAtIndex", g_variant_new("(i)", i), G_VARIANT_TYPE("((so))"),
                                                    G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
      if (!child) continue;
      const gchar *d = nullptr, *p = nullptr;
      g_variant_get(child, "((&s&o))", &d, &p);
      if (std::string(p) != "/org/a11y/atspi/null") todo.emplace_back(d, p);
      g_variant_unref(child);
    }
  }
  return seen;
}

// What a reader speaks: a child added to a live region whose text holds the words.
bool reads_out(const A11yEvent& e, const std::string& words) {
  return e.kind == "children-changed:add" && !e.source_live.empty() && e.text.find(words) != std::string::npos;
}

long read_out(const std::vector<A11yEvent>& events, const std::string& words, std::size_t from) {
  // from is clamped to the size, so a from past the end counts nothing.
  return std::count_if(events.begin() + static_cast<long>(std::min(from, events.size())), events.end(),
                       [&](const A11yEvent& e) { return reads_out(e, words); });
}

// source is "bus-name path", as walk records it.
bool A11yListener::walked(const std::string& source) const {
  std::lock_guard lock(state_->mutex);
  return state_->walked.contains(source);
}

// One line per event, each starting with a newline and two spaces, for example "\n  [123]
// state-changed:focused from push button named OK". Parts that are empty are left out.
std::string describe(const std::vector<A11yEvent>& events) {
  std::ostringstream out;
  for (const auto& e : events) {
    out << "\n  [" << e.pid << "] " << e.kind << " from " << e.source_role;
    if (!e.source_live.empty()) out << " (live " << e.source_live << ")";
    if (!e.source_name.empty()) out << " named " << e.source_name;
    if (!e.child_role.empty()) out << " child " << e.child_role;
    if (!e.text.empty()) out << ": " << e.text;
  }
  return out.str();
}

}  // namespace twk::rig
