// The tray road on an X11 desktop whose panel hosts StatusNotifier items and
// also owns the XEmbed tray selection (as xfce4-panel does): an X server of
// the test's own with trayer as the XEmbed tray, the tests' watcher and host
// on a private session bus. Where a host is registered the item is used and
// no XEmbed icon is made; without one, the XEmbed tray takes the icon.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/tray_icon.h"
#include "tests/rig/processes.h"
#include "tests/rig/sni/fake_watcher.h"

namespace twk::platform {
namespace {

using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void settle() {
  const auto end = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
}

// A 16×16 opaque PNG.
std::string square_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

TEST(SessionTrayOnX11, AStatusNotifierHostWinsOverTheXEmbedTray) {
  pid_t x = rig::start_private_x("1280x800x24");
  ASSERT_GT(x, 0) << "no X server";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  pid_t trayer = rig::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                             "32", "--SetDockType", "true"});
  ASSERT_GT(trayer, 0);
  ASSERT_TRUE(spin_until([] { return xembed_tray_host_present(); })) << "trayer never took the tray selection";

  // The panel's StatusNotifier side is up before the program starts.
  rig::FakeWatcher watcher;
  ASSERT_TRUE(watcher.start());
  watcher.set_host(true);
  settle();

  auto icon = create_tray_icon("x11", square_png(), [](const TrayIconEvent&) {});
  ASSERT_TRUE(icon) << icon.error();
  std::vector<TrayHost> heard;
  (*icon)->set_on_change([&] { heard.push_back((*icon)->host()); });
  // The watcher is looked for on the bus asynchronously: the road may start
  // on XEmbed for a moment, but ends on the item.
  ASSERT_TRUE(spin_until([&] { return (*icon)->host() == TrayHost::StatusNotifier && (*icon)->shown(); }))
      << "the item was never shown";
  EXPECT_EQ(watcher.items().size(), 1u);
  // No XEmbed icon beside the item: nothing of ours sits in trayer.
  EXPECT_FALSE((*icon)->place());

  // The StatusNotifier host goes; the XEmbed tray is still there and takes
  // the icon.
  watcher.set_host(false);
  ASSERT_TRUE(spin_until([&] { return (*icon)->host() == TrayHost::XEmbed && (*icon)->shown(); }))
      << "the XEmbed tray did not take the icon";
  EXPECT_TRUE(spin_until([&] { return (*icon)->place().has_value(); })) << "the icon has no place in trayer";
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), TrayHost::XEmbed);

  // The host comes back: the item again, and the XEmbed icon leaves trayer.
  watcher.set_host(true);
  ASSERT_TRUE(spin_until([&] { return (*icon)->host() == TrayHost::StatusNotifier && (*icon)->shown(); }));
  EXPECT_FALSE((*icon)->place());
  EXPECT_EQ(heard.back(), TrayHost::StatusNotifier);

  // Neither host: no tray at all.
  watcher.stop();
  rig::stop(trayer);
  ASSERT_TRUE(spin_until([&] { return (*icon)->host() == TrayHost::None; }, 15s));
  EXPECT_FALSE((*icon)->shown());
  EXPECT_EQ((*icon)->no_tray_reason(), NoTrayReason::NoHost);

  icon->reset();
  rig::stop(x);
}

}  // namespace
}  // namespace twk::platform
