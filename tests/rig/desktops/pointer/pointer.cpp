// twk-wl-pointer: real pointer input on a wlroots compositor that has no
// input devices (headless sway), through a virtual pointer on its seat.
//
//   twk-wl-pointer WIDTH HEIGHT move X Y [hold]
//   twk-wl-pointer WIDTH HEIGHT click X Y [left|right|middle]
//
// X and Y are layout coordinates on a layout WIDTH x HEIGHT. A click moves
// there, presses and releases; each step is a frame of its own, with a
// round trip between, so clients see an enter, then the button.
//
// The seat has a pointer only while a virtual pointer exists, and clients
// take theirs when the seat says it has one: a pointer made just before a
// click can beat them to it. "move ... hold" keeps its pointer until it is
// ended (a signal), so that a session started with one has a pointer from
// the start and later clicks find every client ready.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    g->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{on_global, on_global_remove};

uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int usage() {
  std::fprintf(stderr, "usage: twk-wl-pointer WIDTH HEIGHT move X Y | click X Y [left|right|middle]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage();
  const uint32_t width = std::strtoul(argv[1], nullptr, 10), height = std::strtoul(argv[2], nullptr, 10);
  const std::string action = argv[3];
  const uint32_t x = std::strtoul(argv[4], nullptr, 10), y = std::strtoul(argv[5], nullptr, 10);
  if (width == 0 || height == 0 || x >= width || y >= height || (action != "move" && action != "click"))
    return usage();
  uint32_t button = BTN_LEFT;
  const bool hold = action == "move" && argc > 6 && std::string(argv[6]) == "hold";
  if (argc > 6 && action == "move" && !hold) return usage();
  if (argc > 6 && action == "click") {
    const std::string which = argv[6];
    button = which == "right" ? BTN_RIGHT : which == "middle" ? BTN_MIDDLE : which == "left" ? BTN_LEFT : 0;
    if (button == 0) return usage();
  }

  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "twk-wl-pointer: no Wayland display\n");
    return 1;
  }
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &g);
  wl_display_roundtrip(display);
  if (!g.seat || !g.manager) {
    std::fprintf(stderr, "twk-wl-pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager, g.seat);
  // Clients that had no pointer yet take one now.
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto step = [&] {
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    // The compositor hands the event on to the client under the pointer;
    // give that client a moment to take it before the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  };
  zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
  step();
  if (action == "click") {
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_PRESSED);
    step();
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_RELEASED);
    step();
  }
  if (hold) {
    // Until the compositor goes or a signal ends the process.
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    while (poll(&p, 1, -1) >= 0 && !(p.revents & (POLLHUP | POLLERR)))
      if (wl_display_dispatch(display) < 0) break;
    return 0;
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(g.manager);
  wl_seat_destroy(g.seat);
  wl_registry_destroy(registry);
  const int failed = wl_display_roundtrip(display) < 0;
  wl_display_disconnect(display);
  return failed;
}
