#pragma once
// A StatusNotifierWatcher on its own connection to the session bus, for
// tests: it owns org.kde.StatusNotifierWatcher while started, lists the
// items that register, and plays a host that registers or goes. Its
// callbacks run on the thread-default main context it was started on.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace twk::rig {

class FakeWatcher {
 public:
  FakeWatcher();
  ~FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  // Owns the watcher's name (a restart is stop() then start()); its lists
  // start empty. False when the bus cannot be reached.
  bool start();
  void stop();
  // A host registers (true) or goes (false), with the watcher's signal.
  void set_host(bool present);
  // Forgets every item, as a watcher that lost its state would.
  void forget_items();

  const std::vector<std::string>& items() const { return items_; }
  // The connection the fake host talks to items on.
  GDBusConnection* connection() const { return bus_; }
  bool owns_name() const { return owned_; }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation*, gpointer);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer);
  void emit(const char* signal, GVariant* parameters);

  GDBusConnection* bus_ = nullptr;
  unsigned object_ = 0;
  bool owned_ = false, host_ = false;
  std::vector<std::string> items_;
};

}  // namespace twk::rig
