/*
 * Serves a StatusNotifierWatcher object on a private session-bus connection that the constructor
 * opens. start() registers the object from fixed introspection data and asks the bus daemon for
 * the watcher's name; stop() releases the name and unregisters the object; the destructor stops
 * and then closes the connection. Method calls reach on_method, which records items in items_ or
 * marks a host. Property reads reach on_property, which answers from the same state. Every change
 * a watcher announces goes out through emit.
 */
#include "tests/rig/sni/fake_watcher.h"

#include <algorithm>

namespace twk::rig {
namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
// Parsed once by start(). Only its single interface is registered, so the method and property
// names the callbacks receive are among those listed here.
constexpr const char* kXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
 </interface>
</node>)xml";

}  // namespace

// Opens a connection of its own from the session address instead of sharing one, so closing it in
// the destructor affects no other user of the bus. With no session address, bus_ stays null and
// start() returns false.
FakeWatcher::FakeWatcher() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
}

FakeWatcher::~FakeWatcher() {
  stop();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

bool FakeWatcher::start() {
  if (!bus_) return false;
  // Both are static: parsed and built once per process and never freed. The registration keeps
  // pointing at the vtable for as long as the object is registered.
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  // Reset before the object becomes visible, so a restart reports no items and no host from the
  // run before.
  items_.clear();
  host_ = false;
  // The object is registered before the name is requested. A client that sees the name appear
  // already finds the object at kPath.
  object_ = g_dbus_connection_register_object(bus_, kPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // Stays 0 when the call fails or times out after 5 s, so owned_ comes out false.
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  owned_ = result == 1;  // the primary owner
  return owned_;
}

void FakeWatcher::stop() {
  if (!bus_) return;
  if (owned_) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kName),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    owned_ = false;
  }
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  object_ = 0;
}

void FakeWatcher::set_host(bool present) {
  host_ = present;
  emit(present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
}

void FakeWatcher::forget_items() {
  // Each item gets its own Unregistered signal before the list is emptied, so a host hears every
  // removal.
  for (const auto& item : items_) emit("StatusNotifierItemUnregistered", g_variant_new("(s)", item.c_str()));
  items_.clear();
}

void FakeWatcher::emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, kName, signal, parameters, nullptr);
  // Flushed so the signal has been written to the bus by the time emit returns.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void FakeWatcher::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeWatcher*>(data);
  const gchar* service = nullptr;
  // Both methods take one string, as kXml declares, so the same unpacking serves either.
  g_variant_get(parameters, "(&s)", &service);
  if (g_str_equal(method, "RegisterStatusNotifierHost")) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->set_host(true);
    return;
  }
  // As the common watchers do: a path names the sender's object, a bus name
  // the object at /StatusNotifierItem.
  const std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The reply has already gone out, so a repeated registration still succeeds but adds no entry
  // and sends no second signal.
  if (std::find(self->items_.begin(), self->items_.end(), item) != self->items_.end()) return;
  self->items_.push_back(item);
  self->emit("StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()));
}

GVariant* FakeWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer data) {
  auto* self = static_cast<FakeWatcher*>(data);
  if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(self->host_);
  if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
  // Any other name, and only RegisteredStatusNotifierItems is left in kXml, gets the list. The
  // pointers stay valid because items_ does not change during the call, and the explicit length
  // means no null terminator is needed.
  std::vector<const char*> items;
  for (const auto& item : self->items_) items.push_back(item.c_str());
  return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
}

}  // namespace twk::rig
