#pragma once
// The notifications plug-in `kvr-notifications` on the shell: its setup
// (history store, card queue), its operations as command-table entries, the overlay
// window with its loop, the run-event hook and the OS notification
// activation listener.
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "kvr/notifications/cards.h"
#include "kvr/notifications/errors.h"
#include "shell/core/app.h"
#include "shell/core/command_table.h"

namespace twk {
class Runtime;
}

namespace kvr::notifications {

inline constexpr std::string_view kPluginName = "kvr-notifications";

// Given by the application; kept as managed state.
struct Options {
  std::string page = "notification-cards.html";  // the overlay window's own page
  std::string title = "Tarnwick";                // the overlay window's title
  std::string name = "wisp-notifications";      // the store's folder in the data folder
};

// What the plug-in takes from the program around it.
struct PluginDeps {
  std::shared_ptr<twk::Runtime> runtime = {};  // command jobs go to its blocking pool; nothing: one of its own
  std::function<twk::expected<std::filesystem::path, std::string>()> data_dir = {};
  // Whether the desktop shows notifications now; the desktop's banner
  // setting when empty.
  std::function<bool()> accepts_notifications = {};
};

// The plug-in's operations as the program's command table declares them:
// the windows' grants come from them, and its command router serves them.
// exit_after_flush is served but granted to no page.
twk::shell::PluginOperations operations();

// A refusal as the pages get it: the code as a plain JSON string.
twk::json::Value error_value(NotifyError error);

twk::shell::Plugin notifications_plugin(Options options, PluginDeps deps);

// The application's setup calls this once, before it opens any store:
// creates the hidden overlay window from the plug-in's Options and starts
// the overlay loop. Fails when the plug-in is not set up or the window
// cannot be made.
twk::expected<void, std::string> start_overlay(twk::shell::App& app);

// The activation listener's rule: the notice id an activation record
// carries at /notification/extra/kvrNoticeId, if any.
std::optional<std::string> activated_notice_id(const twk::json::Value& activation);

}  // namespace kvr::notifications
