/*
 * Maps each tray error kind to its log code and its message template, and message() fills that
 * template with the error's carried text. PanelSize's template is fixed text with no "{}". The
 * stream form joins the code and the message.
 */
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
    // PanelFailed breaks out so that it shares the fallback below. That fallback also catches a
    // value outside the listed enumerators.
    case K::PanelFailed: break;
  }
  return {"TRAY_PANEL_FAILED", "{}"};
}

}  // namespace

std::string TrayError::code() const { return std::string(entry(kind).code); }

std::string TrayError::message() const { return fill_template(entry(kind).message, {text}); }

std::ostream& operator<<(std::ostream& os, const TrayError& e) { return os << e.code() << ": " << e.message(); }

}  // namespace twk::desktop::tray
