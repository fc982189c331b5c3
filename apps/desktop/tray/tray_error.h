#pragma once
// The failure of a tray command. The page reads its message alone, as a
// plain string; each kind carries that text, but the panel's size, whose
// text is fixed. The code names the kind in logs and tests.
#include <iosfwd>
#include <string>

namespace twk::desktop::tray {

struct TrayError {
  enum class Kind {
    MenuInvalid,  // TRAY_MENU_INVALID: the page's menu breaks a snapshot rule; the rule's text
    MenuFailed,   // TRAY_MENU_FAILED: the menu did not reach the icon, the panel or the tray's state; why
    PanelSize,    // TRAY_PANEL_SIZE: "размер панели вне пределов"
    PanelFailed,  // TRAY_PANEL_FAILED: the panel window was not queried, hidden, placed or shown; why
  };
  Kind kind = Kind::PanelFailed;
  std::string text = {};  // fills the message of the kinds that carry one

  static TrayError of(Kind kind, std::string text = {}) { return {.kind = kind, .text = std::move(text)}; }
  bool operator==(const TrayError&) const = default;

  // "TRAY_…".
  std::string code() const;
  // The Russian message: the carried text, or the kind's own.
  std::string message() const;
};

// Debugging form: the code and the message.
std::ostream& operator<<(std::ostream& os, const TrayError& e);

}  // namespace twk::desktop::tray
