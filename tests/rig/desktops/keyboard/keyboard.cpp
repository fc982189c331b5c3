// twk-wl-keyboard: real key presses on a wlroots compositor that has no
// input devices (headless sway), through a virtual keyboard on its seat.
//
//   twk-wl-keyboard
//
// Makes a keyboard (a US layout) on the seat and prints "ready" once the
// compositor has it. Then it reads key names (XKB keysym names of keys
// pressed without a modifier, such as Escape or Tab), one a line, on
// standard input, presses and releases each and prints "pressed NAME" once
// the compositor has taken both. It keeps its keyboard until its input ends
// or the compositor goes.
//
// The seat has a keyboard only while a virtual keyboard exists; clients
// take theirs when the seat says it has one, and the focused one is told
// it has the focus only then. A keyboard made for the instant of a key (as
// wtype makes one) is taken too late by a busy client, which misses the
// key, and its removal takes the focus from the window. The caller keeps
// this one from before the key, until the client has taken it, to after it
// has seen what the key did.
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    g->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{on_global, on_global_remove};

uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The evdev code of the key that gives the keysym NAME at its first level,
// or -1.
int key_for(xkb_keymap* keymap, const std::string& name) {
  const xkb_keysym_t wanted = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (wanted == XKB_KEY_NoSymbol) return -1;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i)
      if (syms[i] == wanted) return static_cast<int>(code) - 8;
  }
  return -1;
}

int fail(const char* what) {
  std::fprintf(stderr, "twk-wl-keyboard: %s\n", what);
  return 1;
}

// The keymap, handed to the compositor in a memory file; what went wrong,
// or null.
const char* send_keymap(zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return "no keymap text";
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("twk-keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (written) zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, size);
  if (fd >= 0) close(fd);
  return written ? nullptr : "could not write the keymap";
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: twk-wl-keyboard (key names on standard input)\n");
    return 2;
  }
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!keymap) return fail("no US keymap");

  wl_display* display = wl_display_connect(nullptr);
  if (!display) return fail("no Wayland display");
  Globals g;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &g);
  wl_display_roundtrip(display);
  if (!g.seat || !g.manager) return fail("the compositor offers no virtual keyboard");
  zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.manager, g.seat);
  if (const char* error = send_keymap(keyboard, keymap)) return fail(error);
  if (wl_display_roundtrip(display) < 0) return fail("the compositor refused the keyboard");
  std::printf("ready\n");
  std::fflush(stdout);

  const auto press = [&](int code, wl_keyboard_key_state state) {
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), static_cast<uint32_t>(code), state);
    const bool taken = wl_display_roundtrip(display) >= 0;
    // The compositor hands the key on to the focused client; give that
    // client a moment to take it before the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return taken;
  };
  std::string pending;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
  for (;;) {
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents & (POLLHUP | POLLERR)) break;
    if ((fds[1].revents & POLLIN) && wl_display_dispatch(display) < 0) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char chunk[256];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string name = pending.substr(0, end);
      const int code = key_for(keymap, name);
      if (code < 0) {
        std::printf("no key %s\n", name.c_str());
      } else if (press(code, WL_KEYBOARD_KEY_STATE_PRESSED) && press(code, WL_KEYBOARD_KEY_STATE_RELEASED)) {
        std::printf("pressed %s\n", name.c_str());
      } else {
        return fail("the compositor went during a key");
      }
      std::fflush(stdout);
    }
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  zwp_virtual_keyboard_manager_v1_destroy(g.manager);
  wl_seat_destroy(g.seat);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return 0;
}
