// The tray's pure parts: placement, the tooltip cut, the icon size by
// scale, the panel's size limits, the close decisions, the error's codes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "apps/desktop/tray/placement.h"
#include "apps/desktop/tray/tray.h"
#include "apps/desktop/tray/tray_error.h"
#include "base/text.h"

namespace twk::desktop::tray {
namespace {

constexpr std::int32_t kMaxI = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMaxU = std::numeric_limits<std::uint32_t>::max();

PanelLayout layout(double w, double h, double cx, double cy, double cw, double ch) { return {w, h, {cx, cy, cw, ch}}; }

TEST(TrayPlacement, Table) {
  const PanelLayout page = layout(368, 400, 24, 16, 320, 352);
  struct Case {
    const char* name;
    IconRect icon;
    PanelLayout layout;
    WorkArea work;
    double scale;
    PanelPlacement expected;
  } cases[] = {
      // The worked example: taskbar at the bottom, pushed left off the right edge.
      {"bottom taskbar", {2300, 1400, 36, 48}, page, {0, 0, 2560, 1392}, 1.5, {PanelEdge::Bottom, 2026, 822, 552, 600}},
      // Taskbar at the top: a margin below the icon.
      {"top taskbar", {1000, 0, 24, 24}, page, {0, 32, 1920, 1048}, 1.0, {PanelEdge::Top, 1012 - 160 - 24, 32 + 12 - 16, 368, 400}},
      // Taskbar on the left: beside the icon, centred on it vertically.
      {"left taskbar", {0, 500, 32, 32}, page, {40, 0, 1880, 1080}, 1.0, {PanelEdge::Left, 40 + 12 - 24, 516 - 176 - 16, 368, 400}},
      // Taskbar on the right.
      {"right taskbar", {1890, 500, 30, 30}, page, {0, 0, 1880, 1080}, 1.0, {PanelEdge::Right, 1880 - 12 - 320 - 24, 515 - 176 - 16, 368, 400}},
      // Right taskbar, icon near the bottom: clamped into the work area.
      {"right taskbar low", {1890, 1060, 30, 20}, page, {0, 0, 1880, 1080}, 1.0, {PanelEdge::Right, 1524, 1080 - 12 - 352 - 16, 368, 400}},
      // Icon inside the work area: upper half opens below, lower half above.
      {"inside upper half", {900, 100, 20, 20}, page, {0, 0, 1920, 1080}, 1.0, {PanelEdge::Top, 910 - 160 - 24, 120 + 12 - 16, 368, 400}},
      {"inside lower half", {900, 900, 20, 20}, page, {0, 0, 1920, 1080}, 1.0, {PanelEdge::Bottom, 910 - 160 - 24, 900 - 12 - 352 - 16, 368, 400}},
      // A card wider than the work area less two margins: limited, starting a
      // margin from the left edge; the window narrows by as much.
      {"wide card", {150, 700, 20, 20}, layout(440, 400, 20, 16, 400, 352), {0, 0, 300, 680}, 1.0,
       {PanelEdge::Bottom, 12 - 20, 680 - 12 - 352 - 16, 300 - 24 + 20 + 20, 400}},
      // Margins by scale: 1.25 → 15, 2.0 → 24.
      {"scale 1.25", {1000, 1100, 20, 20}, page, {0, 0, 1920, 1080}, 1.25, {PanelEdge::Bottom, 1010 - 200 - 30, 1080 - 15 - 440 - 20, 460, 500}},
      {"scale 2", {1000, 1100, 20, 20}, page, {0, 0, 1920, 1080}, 2.0, {PanelEdge::Bottom, 1010 - 320 - 48, 1080 - 24 - 704 - 32, 736, 800}},
      // A negative origin (a monitor left of the primary one).
      {"negative origin", {-100, 1060, 20, 20}, page, {-1920, 0, 1920, 1040}, 1.0, {PanelEdge::Bottom, -12 - 320 - 24, 1040 - 12 - 352 - 16, 368, 400}},
      // Values near the 32-bit maximum saturate instead of wrapping.
      {"near INT32_MAX", {kMaxI - 10, kMaxI - 10, kMaxU, kMaxU}, page, {kMaxI - 2000, kMaxI - 2000, kMaxU, kMaxU}, 1.0,
       {PanelEdge::Bottom, kMaxI - 12 - 320 - 24, kMaxI - 10 - 12 - 352 - 16, 368, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PanelPlacement p = compute_panel_placement(c.icon, c.layout, c.work, c.scale);
    EXPECT_EQ(edge_name(p.edge), edge_name(c.expected.edge));
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
  }
}

TEST(TrayPlacement, SaturatingConversions) {
  EXPECT_EQ(saturate_i32(std::nan("")), 0);
  EXPECT_EQ(saturate_i32(2.5), 3);
  EXPECT_EQ(saturate_i32(-2.5), -3);
  EXPECT_EQ(saturate_i32(1e12), kMaxI);
  EXPECT_EQ(saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturate_u32(-5), 0u);
  EXPECT_EQ(saturate_u32(1e12), kMaxU);
  EXPECT_EQ(saturate_u32(std::numeric_limits<double>::infinity()), kMaxU);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TrayTooltip, CutByUtf16Units) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"127 units unchanged", repeat("a", 127), repeat("a", 127)},
      {"128 units cut to 126", repeat("a", 128), repeat("a", 126) + "…"},
      {"64 astral characters", repeat("😀", 64), repeat("😀", 63) + "…"},
      {"a pair at unit 126", repeat("a", 125) + "😀" + "b", repeat("a", 125) + "…"},
      {"short", "Tarnwick", "Tarnwick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cut = cut_tooltip(c.in);
    EXPECT_EQ(cut, c.out);
    EXPECT_LE(utf16_length(cut), 127u);
  }
}

TEST(TrayIcon, PickedByScale) {
  struct Case {
    std::optional<double> scale;
    std::uint32_t size;
  } cases[] = {{1.0, 16}, {1.25, 20}, {1.5, 24}, {1.75, 32}, {2.0, 32}, {2.5, 40},
               {3.0, 48}, {3.5, 48}, {std::nullopt, 16}, {0.5, 16}, {1e30, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale.value_or(-1));
    EXPECT_EQ(pick_tray_icon(c.scale), c.size);
    EXPECT_FALSE(tray_icon_png(c.size).empty());
  }
}

TEST(TrayPanel, LayoutLimits) {
  struct Case {
    const char* name;
    PanelLayout layout;
    bool ok;
  } cases[] = {
      {"fits", layout(368, 400, 24, 16, 320, 352), true},
      {"card 1 px past the page", layout(368, 400, 49, 49, 320, 352), true},
      {"card 2 px past the width", layout(368, 400, 50, 16, 320, 352), false},
      {"card 2 px past the height", layout(368, 400, 24, 50, 320, 352), false},
      {"card width 0", layout(368, 400, 24, 16, 0, 352), false},
      {"card height 0", layout(368, 400, 24, 16, 320, 0), false},
      {"negative", layout(368, 400, -1, 16, 320, 352), false},
      {"4096", layout(4096, 4096, 0, 0, 4096, 4096), true},
      {"above 4096", layout(4097, 400, 24, 16, 320, 352), false},
      {"not a number", layout(std::nan(""), 400, 24, 16, 320, 352), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panel_layout_in_limits(c.layout), c.ok);
  }
}

// The page reads the carried text as it came (braces included) and the
// panel size's own text; each kind has a code of its own.
TEST(TrayErrors, CodesAndMessages) {
  using K = TrayError::Kind;
  struct Case {
    TrayError error;
    struct {
      std::string code, message;
    } expected;
  } cases[] = {
      {TrayError::of(K::MenuInvalid, "не снимок меню: {} в строке 1"),
       {"TRAY_MENU_INVALID", "не снимок меню: {} в строке 1"}},
      {TrayError::of(K::MenuFailed, "окно не найдено"), {"TRAY_MENU_FAILED", "окно не найдено"}},
      {TrayError::of(K::PanelSize), {"TRAY_PANEL_SIZE", "размер панели вне пределов"}},
      {TrayError::of(K::PanelFailed, "окно не показано"), {"TRAY_PANEL_FAILED", "окно не показано"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.code);
    EXPECT_EQ(c.error.code(), c.expected.code);
    EXPECT_EQ(c.error.message(), c.expected.message);
  }
}

TEST(TrayClose, Decisions) {
  struct Case {
    const char* name;
    bool snapshot, close_to_tray, confirm_quit, notice_shown, tray_shown;
    CloseAction action;
    bool notice_due;
  } cases[] = {
      {"no snapshot", false, true, true, false, true, CloseAction::Exit, false},
      {"to tray, first time", true, true, false, false, true, CloseAction::Hide, true},
      {"to tray, notice shown", true, true, true, true, true, CloseAction::Hide, false},
      {"ask", true, false, true, false, true, CloseAction::Ask, false},
      {"quit", true, false, false, false, true, CloseAction::Exit, false},
      {"to tray without a tray: quit", true, true, false, false, false, CloseAction::Exit, false},
      {"to tray without a tray, confirm: ask", true, true, true, false, false, CloseAction::Ask, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayState state("/nonexistent", c.notice_shown);
    if (c.snapshot) {
      Snapshot s;
      s.close_to_tray = c.close_to_tray;
      s.confirm_quit = c.confirm_quit;
      s.notice = {"Tarnwick в трее", "подсказка"};
      state.snapshot = s;
    }
    const CloseDecision d = decide_close(state, c.tray_shown);
    EXPECT_EQ(static_cast<int>(d.action), static_cast<int>(c.action));
    EXPECT_EQ(d.notice_due, c.notice_due);
    EXPECT_EQ(d.notice.has_value(), c.snapshot);
  }
}

}  // namespace
}  // namespace twk::desktop::tray
