#pragma once
// The operating-system plug-ins of the desktop program, with their default
// behaviour, and what a second start of the program does.
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/core/process_arguments.h"
#include "shell/core/app.h"

namespace twk::desktop {

using SecondStartHandler = std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;

// "single-instance": a second start hands its arguments and working folder to
// the running instance, which runs `on_second` on the main thread; the
// second process then exits with code 0 during this plug-in's setup.
shell::Plugin single_instance_plugin(SecondStartHandler on_second);
// "autostart": enable, disable, is_enabled of the sign-in entry that starts
// the program with `args`.
shell::Plugin autostart_plugin(std::vector<std::string> args);
// "notification": notify, is_permission_granted, request_permission.
shell::Plugin os_notification_plugin();
// "os": platform, family, version, arch, hostname, locale, os_type.
shell::Plugin os_info_plugin();
// "dialog": open (the file-open dialog).
shell::Plugin dialog_plugin();
// "opener": open_url.
shell::Plugin opener_plugin();


}  // namespace twk::desktop
