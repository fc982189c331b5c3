#include "apps/desktop/tray/tray_error.h"

#include <ostream>
#include <string_view>

#include "base/text.h"

namespace twk::desktop::tray {

namespace {

struct Entry {
  std::string_view code;
  std::string_view message;  // "{}" stands for the carried text
};

Entry entry(TrayError::Kind kind) {
  using K = TrayError::Kind;
  switch (kind) {
    case K::MenuInvalid: return {"TRAY_MENU_INVALID", "{}"};
    case K::MenuFailed: return {"TRAY_MENU_FAILED", "{}"};
    case K::PanelSize: return {"TRAY_PANEL_SIZE", "размер панели вне пределов"};
    case K::PanelFailed: break;
  }
  return {"TRAY_PANEL_FAILED", "{}"};
}

}  // namespace

CommandError to_command_error(const TrayError& error) {
  const Entry e = entry(error.kind);
  return {std::string(e.code), fill_template(e.message, {error.text})};
}

std::string TrayError::code() const { return to_command_error(*this).code; }

std::string TrayError::message() const { return to_command_error(*this).message; }

std::ostream& operator<<(std::ostream& os, const TrayError& e) {
  const CommandError command = to_command_error(e);
  return os << command.code << ": " << command.message;
}

}  // namespace twk::desktop::tray
