#pragma once
// Grants of page commands. A key is a bare command name ("ssh_connect") or
// "plugin:{name}|{op}" ("plugin:window|close"). A call passes when one grant
// of its key matches both the calling page's origin and the calling window's
// label.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/core/glob.h"
#include "shell/core/url.h"

namespace twk::shell {

// "scheme://host[:port|:*][/path-glob]": scheme and host exact (ASCII case
// folded), "*" as the port matches any port or none, no port matches only
// the scheme's default; without a path every path, query and fragment
// matches, with one the path must match its "*" glob.
class UrlPattern {
 public:
  static expected<UrlPattern, std::string> parse(std::string_view text);
  bool matches(const Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_, scheme_, host_, path_;
  std::optional<std::string> port_;  // "*" or digits; nothing = default port
};

struct CommandGrant {
  // Own pages (scheme S, host "localhost"), or remote pages that match `remote`.
  std::optional<UrlPattern> remote;
  std::vector<std::string> windows;  // label globs; "*" matches any run, the empty one too

  static CommandGrant own(std::vector<std::string> windows);
  static CommandGrant remote_pages(UrlPattern pattern, std::vector<std::string> windows);
};

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view url;  // the page's current address as the shell knows it
};

class AccessTable {
 public:
  void allow(std::string key, CommandGrant grant) { grants_[std::move(key)].push_back(std::move(grant)); }
  // When false, bare command names (the program's own commands) skip the
  // table and go straight to the command handler, which then decides;
  // "plugin:" keys are always checked.
  void set_check_app_commands(bool on) { check_app_commands_ = on; }
  bool checks_app_commands() const { return check_app_commands_; }

  bool allows(std::string_view key, const Caller& caller, std::string_view own_scheme) const;
  bool has_key(std::string_view key) const { return grants_.find(std::string(key)) != grants_.end(); }
  std::size_t size() const { return grants_.size(); }
  // Every key with a grant, in byte order.
  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> out;
    for (const auto& [key, grants] : grants_) out.push_back(key);
    return out;
  }

 private:
  std::map<std::string, std::vector<CommandGrant>, std::less<>> grants_;
  bool check_app_commands_ = true;
};

// Scheme S and host "localhost", nothing else.
bool is_own_page(const Url& url, std::string_view own_scheme);

}  // namespace twk::shell
