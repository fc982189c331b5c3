#pragma once
// Where the tray panel goes: the pure arithmetic (64-bit, saturating at the
// 32-bit bounds) and the names of the edges.
#include <cstdint>
#include <string_view>

#include "apps/desktop/tray/snapshot.h"
#include "apps/desktop/tray/tray_state.h"

namespace twk::desktop::tray {

enum class PanelEdge { Top, Bottom, Left, Right };
std::string_view edge_name(PanelEdge edge);

struct WorkArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct PanelPlacement {
  PanelEdge edge = PanelEdge::Bottom;
  std::int32_t x = 0, y = 0;  // the window's top-left corner, physical
  std::uint32_t width = 0, height = 0;  // the window's size, physical
  bool operator==(const PanelPlacement&) const = default;
};

// The card beside the icon, a margin of 12 × scale inside the work area of
// the icon's monitor; the window keeps the page's transparent margins around
// the card and shrinks by as much as the card was limited.
PanelPlacement compute_panel_placement(IconRect icon, const PanelLayout& layout, WorkArea work, double scale);

// Round half away from zero, saturating at the type's bounds; a non-number
// gives 0.
std::int32_t saturate_i32(double v);
std::uint32_t saturate_u32(double v);

}  // namespace twk::desktop::tray
