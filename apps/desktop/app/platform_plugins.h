#pragma once
// The operating-system plug-ins of the desktop program, with their default
// behaviour, and what a second start of the program does.
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/core/process_arguments.h"
#include "apps/desktop/core/command_table.h"
#include "shell/core/app.h"

namespace twk::desktop {

using SecondStartHandler = std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;

// "single-instance": a second start hands its arguments and working folder to
// the running instance, which runs `on_second` on the main thread; the
// second process then exits with code 0 during this plug-in's setup.
shell::Plugin single_instance_plugin(SecondStartHandler on_second);
// Each plug-in serves its operations as declared beside it (`…_operations`),
// and the windows' grants of "plugin:{name}|{op}" are made from the same
// declarations (app_context.cpp).
//
// "autostart": enable, disable, is_enabled of the sign-in entry that starts
// the program with `args`; the main window's.
shell::Plugin autostart_plugin(std::vector<std::string> args);
PluginOperations autostart_operations();
// "notification": notify, is_permission_granted, request_permission; no
// window's.
shell::Plugin os_notification_plugin();
PluginOperations os_notification_operations();
// "os": platform, family, version, arch, hostname, locale, os_type; no
// window's.
shell::Plugin os_info_plugin();
PluginOperations os_info_operations();
// "dialog": open (the file-open dialog); the main window's.
shell::Plugin dialog_plugin();
PluginOperations dialog_operations();
// "opener": open_url; no window's.
shell::Plugin opener_plugin();
PluginOperations opener_operations();


}  // namespace twk::desktop
