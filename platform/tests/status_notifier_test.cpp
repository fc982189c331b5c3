// The StatusNotifier road against a watcher of the tests' own on a private
// session bus (the program runs under dbus-run-session): registration when a
// watcher appears or restarts, availability only with a host and a listing,
// the item's icon data, its clicks and its menu as a host reads them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/status_notifier_item.h"
#include "platform/tray_icon.h"
#include "tests/rig/sni/fake_watcher.h"

namespace twk::platform {
namespace {

using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Lets pending bus traffic settle (the item's and the watcher's round trips).
void settle() {
  const auto end = std::chrono::steady_clock::now() + 150ms;
  while (std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
}

// A call as a host makes it, answered by the item on this thread's loop.
GVariant* host_call(GDBusConnection* bus, const std::string& service, const char* path, const char* interface,
                    const char* method, GVariant* parameters) {
  struct Reply {
    GVariant* value = nullptr;
    bool done = false;
  } reply;
  g_dbus_connection_call(
      bus, service.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        r->done = true;
      },
      &reply);
  EXPECT_TRUE(spin_until([&] { return reply.done; }));
  return reply.value;
}

GVariant* item_property(rig::FakeWatcher& host, const std::string& service, const char* name) {
  GVariant* reply = host_call(host.connection(), service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                              "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  g_variant_unref(reply);
  return boxed;
}

// A 2×1 PNG: an opaque red pixel and a half-transparent blue one.
std::string two_pixel_png() {
  const guchar rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

struct Clicks {
  std::vector<TrayIconEvent> events;
  TrayIconHandler handler() {
    return [this](const TrayIconEvent& e) { events.push_back(e); };
  }
};

TEST(StatusNotifierItem, FollowsTheWatcherAndItsHost) {
  GDBusConnection* bus = session_bus();
  ASSERT_NE(bus, nullptr) << "no session bus: run under dbus-run-session";
  Clicks clicks;
  StatusNotifierItem item(bus, "tarnwick-test", clicks.handler());
  g_object_unref(bus);
  int changes = 0;
  item.set_on_change([&] { ++changes; });
  settle();
  // No watcher yet: nothing shows the item.
  EXPECT_FALSE(item.watcher_present());
  EXPECT_FALSE(item.shown());

  // A watcher comes after the program (a panel that starts late): the item
  // registers, but without a host it still is not shown.
  rig::FakeWatcher watcher;
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(spin_until([&] { return watcher.items().size() == 1; }));
  EXPECT_EQ(watcher.items()[0], item.service() + "/StatusNotifierItem");
  settle();
  EXPECT_TRUE(item.watcher_present());
  EXPECT_FALSE(item.shown());

  // The host registers: shown, and the change is told.
  const int before = changes;
  watcher.set_host(true);
  ASSERT_TRUE(spin_until([&] { return item.shown(); }));
  EXPECT_GT(changes, before);

  // The host goes: no longer shown.
  watcher.set_host(false);
  ASSERT_TRUE(spin_until([&] { return !item.shown(); }));

  // The watcher restarts with a host and no memory of items: the item
  // registers again and is shown again.
  watcher.stop();
  ASSERT_TRUE(spin_until([&] { return !item.watcher_present(); }));
  ASSERT_TRUE(watcher.start());
  watcher.set_host(true);
  ASSERT_TRUE(spin_until([&] { return item.shown(); }));
  EXPECT_EQ(watcher.items().size(), 1u);

  // A watcher that drops its items while its host stays: listed no more,
  // not shown; a host registering again brings the item back.
  watcher.forget_items();
  ASSERT_TRUE(spin_until([&] { return !item.shown(); }));
  watcher.set_host(true);
  ASSERT_TRUE(spin_until([&] { return item.shown(); }));
}

TEST(StatusNotifierItem, HostsDrawItsIconAndReachItsClicksAndMenu) {
  GDBusConnection* bus = session_bus();
  ASSERT_NE(bus, nullptr);
  Clicks clicks;
  StatusNotifierItem item(bus, "tarnwick-test", clicks.handler());
  g_object_unref(bus);
  rig::FakeWatcher host;
  ASSERT_TRUE(host.start());
  host.set_host(true);
  ASSERT_TRUE(spin_until([&] { return item.shown(); }));

  // The icon goes as data every host can draw: ARGB32, network order; no
  // file path for a name.
  ASSERT_TRUE(item.set_image(two_pixel_png()));
  GVariant* pixmaps = item_property(host, item.service(), "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* data = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &data);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  gsize size = 0;
  const auto* bytes = static_cast<const guchar*>(g_variant_get_fixed_array(data, &size, 1));
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 8), (std::vector<int>{255, 255, 0, 0, 128, 0, 0, 255}));
  g_variant_unref(data);
  g_variant_unref(pixmaps);
  GVariant* name = item_property(host, item.service(), "IconName");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(g_variant_get_string(name, nullptr), "");
  g_variant_unref(name);
  GVariant* is_menu = item_property(host, item.service(), "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));  // a left click is Activate, not the menu
  g_variant_unref(is_menu);

  // The clicks as the hosts send them, with the pointer's position.
  struct ClickRow {
    const char* method;
    TrayIconEvent::Button button;
  };
  for (const ClickRow& row : {ClickRow{"Activate", TrayIconEvent::Button::Left},
                              ClickRow{"ContextMenu", TrayIconEvent::Button::Right},
                              ClickRow{"SecondaryActivate", TrayIconEvent::Button::Middle}}) {
    SCOPED_TRACE(row.method);
    clicks.events.clear();
    GVariant* reply = host_call(host.connection(), item.service(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                row.method, g_variant_new("(ii)", 1500, 12));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    ASSERT_EQ(clicks.events.size(), 1u);
    EXPECT_EQ(clicks.events[0].button, row.button);
    EXPECT_EQ(clicks.events[0].kind, TrayIconEvent::Kind::Click);
    EXPECT_TRUE(clicks.events[0].released);
    EXPECT_EQ(clicks.events[0].pointer_x, 1500);
    EXPECT_EQ(clicks.events[0].pointer_y, 12);
  }

  // The menu: the same entries the panel shows, read and clicked through
  // dbusmenu.
  std::vector<std::string> chosen;
  std::vector<TrayMenuEntry> menu(4);
  menu[0].label = "Открыть";
  menu[0].activate = [&] { chosen.push_back("open"); };
  menu[1].kind = TrayMenuEntry::Kind::Separator;
  menu[2].kind = TrayMenuEntry::Kind::Submenu;
  menu[2].label = "Серверы";
  menu[2].children.resize(1);
  menu[2].children[0].kind = TrayMenuEntry::Kind::Check;
  menu[2].children[0].label = "prod";
  menu[2].children[0].checked = true;
  menu[2].children[0].activate = [&] { chosen.push_back("prod"); };
  menu[3].label = "Выйти";
  menu[3].enabled = false;
  menu[3].activate = [&] { chosen.push_back("quit"); };
  item.set_menu(std::move(menu));

  GVariant* layout = host_call(host.connection(), item.service(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  gchar* text = g_variant_print(layout, FALSE);
  const std::string printed = text;
  g_free(text);
  g_variant_unref(layout);
  for (const char* expected : {"'label': <'Открыть'>", "'type': <'separator'>", "'label': <'Серверы'>",
                               "'children-display': <'submenu'>", "'toggle-type': <'checkmark'>",
                               "'toggle-state': <1>", "'label': <'Выйти'>", "'enabled': <false>"})
    EXPECT_NE(printed.find(expected), std::string::npos) << expected << " in " << printed;

  // Ids in order: 1 Открыть, 2 separator, 3 Серверы, 4 prod, 5 Выйти.
  for (int id : {1, 4, 5, 99}) {
    GVariant* reply = host_call(host.connection(), item.service(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "prod"}));  // a disabled entry does nothing
}

// The platform's icon on a session without a display: the StatusNotifier
// road or none, never an XEmbed icon; a host that comes late is found.
TEST(SessionTray, TakesTheStatusNotifierRoadWhenAHostComes) {
  Clicks clicks;
  auto icon = create_tray_icon("test", two_pixel_png(), clicks.handler());
  ASSERT_TRUE(icon) << icon.error();
  // What a listener reads at each change it is told of: the program's last
  // word on the tray must match the tray as it is now.
  std::vector<bool> heard;
  (*icon)->set_on_change([&] { heard.push_back((*icon)->shown()); });
  const auto last_heard = [&] { return heard.empty() ? std::optional<bool>() : std::optional<bool>(heard.back()); };
  settle();
  EXPECT_EQ((*icon)->host(), TrayHost::None);
  EXPECT_FALSE((*icon)->shown());
  EXPECT_EQ((*icon)->no_tray_reason(), NoTrayReason::NoHost);

  rig::FakeWatcher watcher;
  ASSERT_TRUE(watcher.start());
  settle();
  EXPECT_EQ((*icon)->host(), TrayHost::StatusNotifier);  // waiting for a host
  EXPECT_FALSE((*icon)->shown());
  EXPECT_EQ(last_heard(), false);
  watcher.set_host(true);
  ASSERT_TRUE(spin_until([&] { return (*icon)->shown(); }));
  settle();
  EXPECT_EQ(last_heard(), true) << "the host's arrival was never told";
  EXPECT_EQ((*icon)->no_tray_reason(), NoTrayReason::None);
  EXPECT_FALSE((*icon)->place());

  // The host goes while the watcher stays, then comes back.
  watcher.set_host(false);
  ASSERT_TRUE(spin_until([&] { return !(*icon)->shown(); }));
  settle();
  EXPECT_EQ(last_heard(), false) << "the host's leaving was never told";
  watcher.set_host(true);
  ASSERT_TRUE(spin_until([&] { return (*icon)->shown(); }));
  settle();
  EXPECT_EQ(last_heard(), true);

  watcher.stop();
  ASSERT_TRUE(spin_until([&] { return (*icon)->host() == TrayHost::None; }));
  EXPECT_FALSE((*icon)->shown());
  EXPECT_EQ(last_heard(), false);
}

}  // namespace
}  // namespace twk::platform
