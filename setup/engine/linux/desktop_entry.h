#pragma once
// Shortcuts on Linux are freedesktop desktop entries (".desktop" files): the
// desktop folder holds the desktop shortcut, $XDG_DATA_HOME/applications
// the menu entry.
#include <optional>
#include <string>
#include <string_view>

namespace twk::setup {

struct DesktopShortcut {
  std::string name;       // Name=
  std::string program;    // the program that Exec= starts, without arguments
  std::string directory;  // Path=, the working folder
  std::string icon;       // Icon=, an image file; empty: no icon
  std::string categories;  // Categories=, ";"-terminated; empty: none
  // The product's registered uninstaller, offered as the entry's action
  // "uninstall" ("Uninstall <name>"); empty: no action.
  std::string uninstaller;
  // StartupWMClass=, the window class of the program's windows, by which
  // docks tie them to this entry; empty: none.
  std::string window_class;
};

// The entry's text, or none when a value holds a control character or is
// not UTF-8 (the format cannot carry either). The texts a menu shows come
// in English and Russian.
std::optional<std::string> desktop_entry_text(const DesktopShortcut& s);

// The program that an entry's Exec= starts (its first argument, unquoted and
// unescaped), or none when the entry has no such key in its
// "[Desktop Entry]" group or the key cannot be read.
std::optional<std::string> desktop_entry_program(std::string_view text);

// One value escaped as a desktop entry string; one argument quoted for Exec=.
std::string desktop_string_value(std::string_view value);
std::string desktop_exec_quoted(std::string_view arg);

}  // namespace twk::setup
