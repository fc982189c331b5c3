/*
 * Places the tray panel's card beside the icon inside the monitor's work area and turns that into
 * the panel window's physical rectangle. compute_panel_placement picks an edge from where the
 * icon's centre lies, clamps the card a scaled margin inside the area, then shifts and widens the
 * window by the card's offset in the page; the saturate helpers round its doubles into 32-bit
 * window fields.
 */
#include "apps/desktop/tray/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace twk::desktop::tray {
namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Halves away from zero.
double round_away(double v) { return std::round(v); }

// Integer sums saturate at the signed 32-bit maximum.
std::int64_t cap(std::int64_t v) { return std::min(v, kI32Max); }

}  // namespace

std::string_view edge_name(PanelEdge edge) {
  switch (edge) {
    case PanelEdge::Top:
      return "top";
    case PanelEdge::Bottom:
      return "bottom";
    case PanelEdge::Left:
      return "left";
    case PanelEdge::Right:
      return "right";
  }
  // Reached only for a value outside the four enumerators, which the switch does not cover.
  return "bottom";
}

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  v = round_away(v);
  if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::uint32_t saturate_u32(double v) {
  if (std::isnan(v)) return 0;
  v = round_away(v);
  if (v <= 0) return 0;
  if (v >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

PanelPlacement compute_panel_placement(IconRect icon, const PanelLayout& layout, WorkArea work, double scale) {
  const double s = scale;
  // Example: scale 1.5 gives a margin of 18 physical pixels.
  const double m = round_away(12 * s);
  // Lengths above the signed maximum count as that maximum.
  const std::int64_t iw = std::min<std::int64_t>(icon.width, kI32Max);
  const std::int64_t ih = std::min<std::int64_t>(icon.height, kI32Max);
  const std::int64_t ww = std::min<std::int64_t>(work.width, kI32Max);
  const std::int64_t wh = std::min<std::int64_t>(work.height, kI32Max);

  const double cw_raw = round_away(layout.card.width * s);
  const double ch_raw = round_away(layout.card.height * s);
  // The card shrinks to fit between the two margins but never below 1; e.g. a 400-wide card in a
  // 300-wide area at scale 1 becomes 276.
  const double cw = std::max(1.0, std::min(cw_raw, static_cast<double>(ww) - 2 * m));
  const double ch = std::max(1.0, std::min(ch_raw, static_cast<double>(wh) - 2 * m));

  const std::int64_t x = icon.x, y = icon.y;
  const std::int64_t cx = cap(x + iw / 2);
  const std::int64_t cy = cap(y + ih / 2);
  const std::int64_t wx = work.x, wy = work.y;
  const std::int64_t right = cap(wx + ww);
  const std::int64_t bottom = cap(wy + wh);
  const std::int64_t icon_right = cap(x + iw);
  const std::int64_t icon_bottom = cap(y + ih);

  PanelEdge edge = PanelEdge::Bottom;
  double left = 0, top = 0;
  const auto above = [&] {
    edge = PanelEdge::Bottom;
    left = static_cast<double>(cx) - cw / 2;
    top = static_cast<double>(std::min(y, bottom)) - m - ch;
  };
  const auto below = [&] {
    edge = PanelEdge::Top;
    left = static_cast<double>(cx) - cw / 2;
    top = static_cast<double>(std::max(icon_bottom, wy)) + m;
  };
  // An icon centre at or past the area's bottom, as on a bottom bar, puts the card above it; past
  // the top, below; past the left or right, beside it; inside the area, the card opens toward the
  // middle, below in the upper half and above in the lower.
  if (cy >= bottom) above();
  else if (cy < wy) below();
  else if (cx < wx) {
    edge = PanelEdge::Left;
    left = static_cast<double>(std::max(icon_right, wx)) + m;
    top = static_cast<double>(cy) - ch / 2;
  } else if (cx >= right) {
    edge = PanelEdge::Right;
    left = static_cast<double>(std::min(x, right)) - m - cw;
    top = static_cast<double>(cy) - ch / 2;
  } else if (cy < wy + wh / 2) below();
  else above();

  // A margin inside every side; the lower bound wins when they cross.
  const auto clamp_low_wins = [](double v, double low, double high) { return std::max(low, std::min(v, high)); };
  left = clamp_low_wins(left, static_cast<double>(wx) + m, static_cast<double>(right) - m - cw);
  top = clamp_low_wins(top, static_cast<double>(wy) + m, static_cast<double>(bottom) - m - ch);

  const double card_x = round_away(layout.card.x * s);
  const double card_y = round_away(layout.card.y * s);
  PanelPlacement p;
  p.edge = edge;
  p.x = saturate_i32(round_away(left - card_x));
  p.y = saturate_i32(round_away(top - card_y));
  // The window is the card plus its left offset plus whatever page margin lay right of the card;
  // e.g. a 320-wide layout with the card at x 10 and 300 wide gives 300 + 10 + 10 = 320.
  p.width = saturate_u32(cw + card_x + std::max(0.0, round_away(layout.width * s) - card_x - cw_raw));
  p.height = saturate_u32(ch + card_y + std::max(0.0, round_away(layout.height * s) - card_y - ch_raw));
  return p;
}

}  // namespace twk::desktop::tray
