/*
 * Carries command answers and channel messages from any thread back to the page that made the
 * call. Hub keeps a queue of work for the main thread, plus one outbox per webview tagged with the
 * page's generation. deliver appends a serialized item and posts at most one pending flush, which
 * turns the outbox into batched script calls. Reply is shared by every copy of a Responder: it
 * answers once, and rejects the call when destroyed unanswered. Channel holds only a weak Hub
 * reference and is refused once the page generation changes, while CommandRequest reads typed
 * arguments from its JSON args and zeroes their strings when destroyed.
 */
#include "shell/core/command.h"

#include <cstring>

#include "shell/core/app.h"
#include "shell/core/detail.h"

namespace twk::shell {

using detail::Hub;
using detail::Reply;

namespace {

// Wraps values into one JSON array; the wire items are ["r", call, ok, value] and ["c", id,
// message].
json::Value item(std::initializer_list<json::Value> parts) { return json::Value(json::Array(parts)); }

// Overwrites every string value in place, descending through arrays and object members; member
// names and non-string values are left as they are.
void wipe(json::Value& v) {
  switch (v.type()) {
    case json::Type::String: {
      auto& s = v.as_string();
      explicit_bzero(s.data(), s.size());
      break;
    }
    case json::Type::Array:
      for (auto& x : v.items()) wipe(x);
      break;
    case json::Type::Object:
      for (auto& [k, x] : v.members()) wipe(x);
      break;
    default:
      break;
  }
}

// Names the actual JSON type for argument error texts; signed and unsigned integers read alike.
const char* type_text(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return "a boolean";
    case json::Type::Int:
    case json::Type::Uint: return "an integer";
    case json::Type::Float: return "a number";
    case json::Type::String: return "a string";
    case json::Type::Array: return "an array";
    case json::Type::Object: return "an object";
  }
  return "a value";
}

// Readers behind arg and optional_arg: each gives nothing for a value of another type, except
// json::Value, which accepts any value as a copy.
template <class T>
std::optional<T> convert(const json::Value& v);
template <>
std::optional<std::string> convert(const json::Value& v) {
  if (auto s = v.get_string()) return *s;
  return std::nullopt;
}
template <>
std::optional<bool> convert(const json::Value& v) { return v.get_bool(); }
template <>
std::optional<std::int64_t> convert(const json::Value& v) { return v.get_int64(); }
template <>
std::optional<std::uint64_t> convert(const json::Value& v) { return v.get_uint64(); }
template <>
std::optional<double> convert(const json::Value& v) { return v.get_double(); }
template <>
std::optional<json::Value> convert(const json::Value& v) { return v; }

template <class T>
constexpr const char* wanted() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "a 64-bit integer";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "an unsigned 64-bit integer";
  else if constexpr (std::is_same_v<T, double>) return "a number";
  else return "a value";
}

}  // namespace

// ---- Hub ------------------------------------------------------------------

bool Hub::post(std::function<void()> fn) {
  // Only the first post after a drain wakes the backend, so a burst of posts costs one wake; after
  // end, fn is dropped and false returned.
  bool wake = false;
  {
    std::lock_guard l(m_);
    if (ended_) return false;
    queue_.push_back(std::move(fn));
    if (!wake_pending_) wake = wake_pending_ = true;
  }
  if (wake) backend_.wake();
  return true;
}

void Hub::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard l(m_);
    // Clearing the flag before taking the queue means a post made while this batch runs wakes the
    // loop again instead of waiting unseen.
    wake_pending_ = false;
    work.swap(queue_);
  }
  for (auto& fn : work) {
    // Once end runs, the rest of the taken batch is skipped and destroyed with work.
    if (ended()) break;
    fn();
  }
}

void Hub::end() {
  std::deque<std::function<void()>> dropped;
  std::unordered_map<std::uint64_t, Outbox> boxes;
  {
    std::lock_guard l(m_);
    // From here post and deliver return false, so a Reply destroyed with the outboxes sends
    // nothing.
    ended_ = true;
    dropped.swap(queue_);
    boxes.swap(outboxes_);
  }
  // Destroyed outside the lock: their responders may try to answer.
}

bool Hub::ended() const {
  std::lock_guard l(m_);
  return ended_;
}

void Hub::open_page(std::uint64_t webview, std::uint64_t generation) {
  // Declared before the guard so the old items are freed after the mutex is released; the new
  // generation makes deliveries for the previous page fail.
  std::vector<std::string> dropped;
  std::lock_guard l(m_);
  auto& box = outboxes_[webview];
  box.generation = generation;
  dropped.swap(box.items);
}

void Hub::close_page(std::uint64_t webview) {
  std::lock_guard l(m_);
  outboxes_.erase(webview);
}

bool Hub::page_alive(std::uint64_t webview, std::uint64_t generation) const {
  std::lock_guard l(m_);
  auto it = outboxes_.find(webview);
  return !ended_ && it != outboxes_.end() && it->second.generation == generation;
}

bool Hub::deliver(std::uint64_t webview, std::uint64_t generation, std::string item) {
  bool wake = false;
  {
    std::lock_guard l(m_);
    if (ended_) return false;
    auto it = outboxes_.find(webview);
    // Items for a closed webview or an older generation are refused, so a reloaded page never
    // receives its predecessor's answers.
    if (it == outboxes_.end() || it->second.generation != generation) return false;
    auto& box = it->second;
    box.items.push_back(std::move(item));
    // One flush task per outbox at a time; items arriving before it runs join the same batch.
    if (!box.flush_posted) {
      box.flush_posted = true;
      queue_.push_back([weak = weak_from_this(), webview] {
        if (auto hub = weak.lock()) hub->flush(webview);
      });
      if (!wake_pending_) wake = wake_pending_ = true;
    }
  }
  if (wake) backend_.wake();
  return true;
}

void Hub::flush(std::uint64_t webview) {
  std::vector<std::string> items;
  {
    std::lock_guard l(m_);
    auto it = outboxes_.find(webview);
    if (it == outboxes_.end()) return;
    items.swap(it->second.items);
    // Cleared together with the swap, so a deliver racing with this flush posts a new flush for
    // its item.
    it->second.flush_posted = false;
  }
  // One script per batch of about a few megabytes, in order.
  constexpr std::size_t kBatch = 4 << 20;
  // kBatch is 4 << 20 = 4,194,304 bytes. The size check follows the append, so a batch may exceed
  // it by one item and a larger item goes alone. Items A and B yield
  // window.__TWK_IPC__&&window.__TWK_IPC__.d([A,B]).
  std::string script;
  auto send = [&] {
    script += "])";
    run_script(webview, script);
    script.clear();
  };
  for (auto& it : items) {
    if (script.empty()) script = "window.__TWK_IPC__&&window.__TWK_IPC__.d([";
    else script += ',';
    script += it;
    if (script.size() >= kBatch) send();
  }
  if (!script.empty()) send();
}

// The Reply keeps only a weak Hub reference; an answer given after the Hub is gone is marked
// answered and sends nothing.
Responder Hub::make_responder(std::uint64_t webview, std::uint64_t generation, std::uint64_t call, std::string key) {
  Responder r;
  r.reply_ = std::make_shared<Reply>();
  r.reply_->hub = weak_from_this();
  r.reply_->webview = webview;
  r.reply_->generation = generation;
  r.reply_->call = call;
  r.reply_->key = std::move(key);
  return r;
}

Channel Hub::make_channel(std::uint64_t webview, std::uint64_t generation, std::uint64_t id) {
  Channel c;
  c.hub_ = weak_from_this();
  c.webview_ = webview;
  c.generation_ = generation;
  c.id_ = id;
  return c;
}

// ---- Reply, Responder, Channel ----------------------------------------------

void Reply::answer(bool ok, json::Value value) {
  // The exchange makes the first answer win across threads; it counts even when deliver refuses
  // because the page is gone.
  if (answered.exchange(true)) return;
  if (auto h = hub.lock()) h->deliver(webview, generation, json::write_compact(item({"r", call, ok, std::move(value)})));
}

// Runs when the last Responder copy is released; after an answer it does nothing, otherwise the
// page gets a rejection naming the key.
Reply::~Reply() {
  answer(false, json::Value("Command " + key + " ended without an answer"));
}

void Responder::resolve(json::Value value) const {
  if (reply_) reply_->answer(true, std::move(value));
}

void Responder::reject(json::Value value) const {
  if (reply_) reply_->answer(false, std::move(value));
}

// A default-constructed Responder has no Reply: it reports answered and its resolve and reject do
// nothing.
bool Responder::answered() const { return !reply_ || reply_->answered.load(); }

bool Channel::send(json::Value message) const {
  auto h = hub_.lock();
  // False when the Hub is gone or ended, or the page was closed or reloaded since the channel was
  // made.
  return h && h->deliver(webview_, generation_, json::write_compact(item({"c", id_, std::move(message)})));
}

bool Channel::is_open() const {
  auto h = hub_.lock();
  return h && h->page_alive(webview_, generation_);
}

// ---- CommandRequest ---------------------------------------------------------

CommandRequest::CommandRequest(App& app, std::string key, std::string name, std::string label, std::string url,
                               json::Value args, Responder responder, std::weak_ptr<Hub> hub, std::uint64_t webview,
                               std::uint64_t generation)
    : app_(&app),
      key_(std::move(key)),
      name_(std::move(name)),
      label_(std::move(label)),
      url_(std::move(url)),
      args_(std::move(args)),
      responder_(std::move(responder)),
      hub_(std::move(hub)),
      webview_(webview),
      generation_(generation) {}

CommandRequest::~CommandRequest() { wipe(args_); }

Window CommandRequest::window() const { return Window(*app_, label_); }

// optional_arg treats an absent key and null alike as nothing. arg counts null as present:
// arg<std::string> gives "invalid type: null, expected a string", arg<json::Value> returns the
// null. Non-object args make every key absent.
#define TWK_SHELL_ARG(T)                                                                                     \
  template <>                                                                                                \
  expected<std::optional<T>, ShellError> CommandRequest::optional_arg<T>(std::string_view key) const {       \
    const json::Value* v = args_.is_object() ? args_.find(key) : nullptr;                                    \
    if (!v || v->is_null()) return std::optional<T>();                                                       \
    if (auto x = convert<T>(*v)) return std::optional<T>(std::move(*x));                                     \
    return unexpected(invalid_args(key_, key, std::string("invalid type: ") + type_text(*v) + ", expected " + wanted<T>())); \
  }                                                                                                          \
  template <>                                                                                                \
  expected<T, ShellError> CommandRequest::arg<T>(std::string_view key) const {                               \
    const json::Value* v = args_.is_object() ? args_.find(key) : nullptr;                                    \
    if (!v) return unexpected(invalid_args(key_, key, "command " + key_ + " missing required key " + std::string(key))); \
    if (auto x = convert<T>(*v)) return std::move(*x);                                                       \
    return unexpected(invalid_args(key_, key, std::string("invalid type: ") + type_text(*v) + ", expected " + wanted<T>())); \
  }
TWK_SHELL_ARG(std::string)
TWK_SHELL_ARG(bool)
TWK_SHELL_ARG(std::int64_t)
TWK_SHELL_ARG(std::uint64_t)
TWK_SHELL_ARG(double)
TWK_SHELL_ARG(json::Value)
#undef TWK_SHELL_ARG

expected<Channel, ShellError> CommandRequest::channel(std::string_view key) const {
  auto v = arg<json::Value>(key);
  if (!v) return unexpected(v.error());
  // Only an object whose single member is __TWK_CHANNEL__ with an unsigned integer is a channel:
  // {"__TWK_CHANNEL__": 7} gives id 7, anything else is refused.
  const json::Value* id = v->is_object() && v->members().size() == 1 ? v->find("__TWK_CHANNEL__") : nullptr;
  auto n = id ? id->get_uint64() : std::nullopt;
  if (!n) return unexpected(invalid_args(key_, key, "expected a Channel"));
  auto hub = hub_.lock();
  if (!hub) return unexpected(detail::Core::loop_not_running());
  // Tied to the calling page's webview and generation, so it goes quiet once that page reloads.
  return hub->make_channel(webview_, generation_, *n);
}

}  // namespace twk::shell
