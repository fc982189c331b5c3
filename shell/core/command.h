#pragma once
// What a command handler receives: the call, its caller, its arguments and a
// one-shot responder that answers the page from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/core/error.h"

namespace twk::shell {

class App;
class Window;
namespace detail {
class Hub;
struct Reply;
}  // namespace detail

// The native end of a page's Channel object. send() never blocks: messages
// are queued in order and delivered on the main thread; once the page that
// made the channel is gone (closed, reloaded, navigated away) they are
// dropped and send() answers false.
class Channel {
 public:
  Channel() = default;
  bool send(json::Value message) const;
  bool is_open() const;
  std::uint64_t id() const { return id_; }

 private:
  friend class detail::Hub;
  std::weak_ptr<detail::Hub> hub_;
  std::uint64_t webview_ = 0, generation_ = 0, id_ = 0;
};

// Answers one call exactly once: the first resolve or reject wins, later ones
// are ignored. Copies share the answer; when the last copy goes away
// unanswered, the shell rejects the call itself. Any thread.
class Responder {
 public:
  Responder() = default;
  void resolve(json::Value value) const;
  void reject(json::Value value) const;
  void reject(const ShellError& error) const { reject(json::Value(error.message)); }
  bool answered() const;

 private:
  friend class detail::Hub;
  std::shared_ptr<detail::Reply> reply_;
};

class CommandRequest {
 public:
  CommandRequest(App& app, std::string key, std::string name, std::string label, std::string url, json::Value args,
                 Responder responder, std::weak_ptr<detail::Hub> hub, std::uint64_t webview, std::uint64_t generation);
  CommandRequest(CommandRequest&&) noexcept = default;
  CommandRequest& operator=(CommandRequest&&) noexcept = default;
  ~CommandRequest();  // wipes the argument texts (they may hold secrets)

  const std::string& key() const { return key_; }      // "ssh_connect", "plugin:window|close"
  const std::string& name() const { return name_; }    // the key, or the operation of a plug-in key ("close")
  const std::string& label() const { return label_; }  // the calling window
  const std::string& url() const { return url_; }      // the calling page's address when the call arrived
  const json::Value& args() const { return args_; }
  json::Value& args() { return args_; }
  App& app() const { return *app_; }
  Window window() const;

  // A required argument of type T: std::string, bool, std::int64_t,
  // std::uint64_t, double or json::Value. Missing or mistyped: the shell's
  // argument error naming the command and the key.
  template <class T>
  expected<T, ShellError> arg(std::string_view key) const;
  // The same, with absent or null giving nothing.
  template <class T>
  expected<std::optional<T>, ShellError> optional_arg(std::string_view key) const;
  // A Channel object the page passed under `key`.
  expected<Channel, ShellError> channel(std::string_view key) const;

  template <class T>
  auto state() const;

  const Responder& responder() const { return responder_; }
  void resolve(json::Value value) const { responder_.resolve(std::move(value)); }
  void reject(json::Value value) const { responder_.reject(std::move(value)); }
  void reject(const ShellError& error) const { responder_.reject(error); }

 private:
  App* app_;
  std::string key_, name_, label_, url_;
  json::Value args_;
  Responder responder_;
  std::weak_ptr<detail::Hub> hub_;
  std::uint64_t webview_, generation_;
};

#define TWK_SHELL_ARG(T)                                                                    \
  template <>                                                                               \
  expected<T, ShellError> CommandRequest::arg<T>(std::string_view key) const;               \
  template <>                                                                               \
  expected<std::optional<T>, ShellError> CommandRequest::optional_arg<T>(std::string_view key) const;
TWK_SHELL_ARG(std::string)
TWK_SHELL_ARG(bool)
TWK_SHELL_ARG(std::int64_t)
TWK_SHELL_ARG(std::uint64_t)
TWK_SHELL_ARG(double)
TWK_SHELL_ARG(json::Value)
#undef TWK_SHELL_ARG

}  // namespace twk::shell
