#include "platform/autostart.h"

#include <unistd.h>

#include <system_error>

#include "base/files.h"
#include "platform/app_identity.h"
#include "platform/user_folders.h"

namespace twk::platform {

Autostart::Autostart(std::filesystem::path entry, std::string name, std::filesystem::path program,
                     std::vector<std::string> args)
    : entry_(std::move(entry)), name_(std::move(name)), program_(std::move(program)), args_(std::move(args)) {}

expected<Autostart, std::string> Autostart::for_this_program(std::vector<std::string> args) {
  // Desktops look for sign-in entries in the XDG configuration folder only:
  // an $APPDATA given to the program moves its data, never this entry.
  auto config = xdg_config_home();
  if (!config) return unexpected(config.error().message);
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected("не найден путь программы: " + ec.message());
  auto entry = *config / "autostart" / (std::string(kAppIdentifier) + ".desktop");
  return Autostart(std::move(entry), "Tarnwick", std::move(program), std::move(args));
}

std::string desktop_exec_arg(std::string_view arg) {
  // Inside double quotes the characters " ` $ \ take a backslash; the value
  // then escapes every backslash once more, and "%" is doubled for the field
  // codes.
  bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string_view::npos;
  std::string quoted;
  if (plain) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

namespace {

// A value of the entry's string type: a backslash and the control
// characters the format names are escaped.
std::string desktop_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

std::string Autostart::entry_text() const {
  std::string exec = desktop_exec_arg(program_.string());
  for (const auto& a : args_) exec += " " + desktop_exec_arg(a);
  // TryExec: once the program is gone (removed with its installation),
  // desktops skip the entry instead of trying to start it at every sign-in.
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ +
         "\nTryExec=" + desktop_string(program_.string()) + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

expected<void, std::string> Autostart::enable() const {
  if (auto w = write_file_atomically(entry_, entry_text()); !w)
    return unexpected("не удалось записать " + entry_.string() + ": " + w.error().message());
  return {};
}

expected<void, std::string> Autostart::disable() const {
  std::error_code ec;
  std::filesystem::remove(entry_, ec);
  if (ec) return unexpected("не удалось удалить " + entry_.string() + ": " + ec.message());
  return {};
}

bool Autostart::is_enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_, ec);
}

}  // namespace twk::platform
