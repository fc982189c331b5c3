/*
 * Publishes a tray icon on the session bus, made of an item object that a tray host draws and a
 * dbusmenu object that describes its menu, and tracks whether a StatusNotifierWatcher lists it
 * with a host present. Construction registers both objects, claims a per-item bus name and watches
 * the watcher; the name-acquired, watcher-appeared and host-registered callbacks each try to
 * register the item, and each registration attempt or watcher signal re-reads the watcher's
 * properties to recompute the shown state. Incoming item calls become TrayIconEvent clicks, and
 * menu calls are answered from an id table built by set_menu. Every asynchronous call shares one
 * cancellable that the destructor cancels.
 */
#include "platform/linux/status_notifier_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace twk::platform {
namespace {

// Object paths for the item, its menu, and the watcher this code calls.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Introspection for the item interface, which get_item_property and call_item_method serve.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Introspection for the dbusmenu interface, which get_menu_property and call_menu_method serve.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

GDBusNodeInfo* node_info(const char* xml) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_assert(info != nullptr);  // the texts above are fixed
  return info;
}

// A floating empty a(iiay), used for every pixmap property that carries no image.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The image as one IconPixmap entry: ARGB32 in network byte order.
GVariant* pixmap_of_png(std::string_view png, std::string& error) {
  // Failure leaves `error` as set by pixbuf_of_png and returns null.
  GdkPixbuf* loaded = pixbuf_of_png(png, error);
  if (!loaded) return nullptr;
  // Adding an alpha channel gives four bytes per pixel in RGBA order, which the loop below relies
  // on.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (!pixbuf) {
    error = "изображение значка не читается";
    return nullptr;
  }
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // The output is packed at width*4 bytes per row, while the source rows are stride bytes apart
  // and may carry padding.
  std::vector<guchar> argb(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      guchar* q = argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // RGBA is reordered to ARGB: a pixel with bytes 10 20 30 FF becomes FF 10 20 30.
      q[0] = p[3];
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  }
  g_object_unref(pixbuf);
  // Copies the bytes, so argb may go out of scope afterwards.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* entry = g_variant_new("(ii@ay)", width, height, bytes);
  // Returned with its floating reference sunk, ready to replace pixmaps_ directly.
  return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1));
}

std::string next_service_name() {
  // Names are unique within the process by PID and counter: the first item in process 4242 gets
  // suffix "-4242-1", the second "-4242-2".
  static std::atomic<unsigned> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

bool lists(GVariant* items, const std::string& name, const char* unique) {
  const auto match = [](std::string_view entry, std::string_view who) {
    // An entry matches a name either exactly or as that name followed by a path, so
    // ":1.42/StatusNotifierItem" matches ":1.42"; an empty name never matches.
    return !who.empty() && (entry == who || (entry.starts_with(who) && entry.substr(who.size()).starts_with('/')));
  };
  GVariantIter iter;
  g_variant_iter_init(&iter, items);
  const gchar* entry = nullptr;
  // `unique` may be null, in which case only the service name is checked.
  while (g_variant_iter_next(&iter, "&s", &entry))
    if (match(entry, name) || (unique && match(entry, unique))) return true;
  return false;
}

}  // namespace

GdkPixbuf* pixbuf_of_png(std::string_view png, std::string& error) {
  // Only PNG data is accepted; other formats fail on write or close.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* e = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  // The loader has a pixbuf only after it is closed successfully; on a failed write it is still
  // closed, without error.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &e) &&
      gdk_pixbuf_loader_close(loader, &e)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The extra reference keeps the pixbuf alive after the loader is released below, so the caller
    // owns one reference.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    (void)gdk_pixbuf_loader_close(loader, nullptr);
  }
  // The GError's message is preferred; the fixed text covers a close that succeeds without
  // yielding a pixbuf.
  if (!pixbuf) error = e ? e->message : "изображение значка не читается";
  if (e) g_error_free(e);
  g_object_unref(loader);
  return pixbuf;
}

// The item starts with an empty icon, an empty tooltip and an empty menu.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string id, TrayIconHandler handler)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      cancel_(g_cancellable_new()),
      id_(std::move(id)),
      service_(next_service_name()),
      handler_(std::move(handler)),
      pixmaps_(g_variant_ref_sink(empty_pixmaps())) {
  // Parsed once per process and shared by every item; never freed.
  static GDBusNodeInfo* const item_info = node_info(kItemXml);
  static GDBusNodeInfo* const menu_info = node_info(kMenuXml);
  // No property setter: every property is read-only.
  static const GDBusInterfaceVTable item_vtable{call_item_method, get_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{call_menu_method, get_menu_property, nullptr, {}};
  // Both objects are registered before the name is claimed, so they already answer when a watcher
  // reacts to the name.
  item_object_ = g_dbus_connection_register_object(bus_, kItemPath, item_info->interfaces[0], &item_vtable, this,
                                                   nullptr, nullptr);
  menu_object_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_info->interfaces[0], &menu_vtable, this,
                                                   nullptr, nullptr);
  // Slot 0 of both tables is the menu root, so an empty menu still has a root with no children.
  by_id_.push_back(nullptr);
  children_.emplace_back();
  // DO_NOT_QUEUE: if the name is taken it is not queued for later, and with no lost-name callback
  // name_owned_ simply stays false.
  name_owner_ = g_bus_own_name_on_connection(bus_, service_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                             on_name_acquired, nullptr, this, nullptr);
  // Subscribes to every signal the watcher interface sends from its path, whatever the sender.
  watcher_signals_ = g_dbus_connection_signal_subscribe(bus_, kStatusNotifierWatcher.data(),
                                                        kStatusNotifierWatcher.data(), nullptr, kWatcherPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
  // The appeared callback also fires at once if the watcher is already on the bus.
  watcher_watch_ = g_bus_watch_name_on_connection(bus_, kStatusNotifierWatcher.data(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes every pending call finish as cancelled, and both completion callbacks
  // then return without touching this object.
  g_cancellable_cancel(cancel_);
  g_bus_unwatch_name(watcher_watch_);
  g_dbus_connection_signal_unsubscribe(bus_, watcher_signals_);
  g_bus_unown_name(name_owner_);
  g_dbus_connection_unregister_object(bus_, item_object_);
  g_dbus_connection_unregister_object(bus_, menu_object_);
  g_variant_unref(pixmaps_);
  g_object_unref(cancel_);
  g_object_unref(bus_);
}

// ---- The watcher ------------------------------------------------------------

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  // Registration needs both the name and the watcher; whichever of the two arrives last performs
  // it.
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->name_owned_ = true;
  self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // The host and listing stay unknown until the watcher's properties have been read again.
  self->set_state(true, false, false);
  // A new watcher (or a restarted one) knows nothing of the item yet.
  self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  // Without a watcher nothing is listed or hosted, so all three states drop together.
  static_cast<StatusNotifierItem*>(data)->set_state(false, false, false);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* signal, GVariant*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // A host that comes (again) may belong to a watcher that dropped its items.
  if (g_str_equal(signal, "StatusNotifierHostRegistered"))
    self->register_with_watcher();
  else
    self->read_watcher_state();
}

void StatusNotifierItem::register_with_watcher() {
  // Called from several events, so it may run more than once; each call sends a fresh
  // registration.
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(bus_, kStatusNotifierWatcher.data(), kWatcherPath, kStatusNotifierWatcher.data(),
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service_.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, cancel_, on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // The reply carries nothing of use; success and failure alike lead to a fresh read of the
  // watcher's state.
  if (reply) g_variant_unref(reply);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (!cancelled) static_cast<StatusNotifierItem*>(data)->read_watcher_state();
}

void StatusNotifierItem::read_watcher_state() {
  if (!watcher_present_) return;
  // The reply type is checked by GDBus, so on_watcher_state can assume one a{sv} child.
  g_dbus_connection_call(bus_, kStatusNotifierWatcher.data(), kWatcherPath, "org.freedesktop.DBus.Properties",
                         "GetAll", g_variant_new("(s)", kStatusNotifierWatcher.data()), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, cancel_, on_watcher_state, this);
}

void StatusNotifierItem::on_watcher_state(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // Cancellation means the item is being destroyed, so self must not be used.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<StatusNotifierItem*>(data);
    // A watcher that cannot tell is no host for the item.
    self->set_state(self->watcher_present_, false, false);
    return;
  }
  auto* self = static_cast<StatusNotifierItem*>(data);
  GVariant* properties = g_variant_get_child_value(reply, 0);
  gboolean host = FALSE;
  (void)g_variant_lookup(properties, "IsStatusNotifierHostRegistered", "b", &host);
  bool listed = false;
  if (GVariant* items = g_variant_lookup_value(properties, "RegisteredStatusNotifierItems", G_VARIANT_TYPE("as"))) {
    // The watcher may list the item by its service name or by the connection's unique name.
    listed = lists(items, self->service_, g_dbus_connection_get_unique_name(self->bus_));
    g_variant_unref(items);
  }
  g_variant_unref(properties);
  g_variant_unref(reply);
  // The watcher state is kept as it is; only the host and listing come from this reply.
  self->set_state(self->watcher_present_, host, listed);
}

void StatusNotifierItem::set_state(bool watcher, bool host, bool listed) {
  // The old values are taken before assignment so the change test compares old and new.
  const bool was = shown(), had_watcher = watcher_present_, had_host = host_registered_;
  watcher_present_ = watcher;
  host_registered_ = host;
  listed_ = listed;
  // A change in listed_ alone notifies only when it changes shown(): with no host, a new listing
  // fires nothing.
  if ((was != shown() || had_watcher != watcher || had_host != host) && on_change_) on_change_();
}

// ---- The item ---------------------------------------------------------------

expected<void, std::string> StatusNotifierItem::set_image(std::string_view png) {
  std::string error;
  // On failure the current image and pixmaps_ stay as they were.
  GVariant* pixmaps = pixmap_of_png(png, error);
  if (!pixmaps) return unexpected(error);
  // pixmaps_ owns one reference, which passes from the new value's sunk reference.
  g_variant_unref(pixmaps_);
  pixmaps_ = pixmaps;
  emit_item("NewIcon");
  return {};
}

void StatusNotifierItem::set_tooltip(std::string_view text) {
  tooltip_ = std::string(text);
  emit_item("NewToolTip");
}

void StatusNotifierItem::emit_item(const char* signal) {
  // A null destination broadcasts the signal to every listener; hosts then re-read the property.
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
}

GVariant* StatusNotifierItem::get_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                const gchar* name, GError**, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view n = name;
  // Category, Status and WindowId are fixed values; Title always comes from title_.
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(self->id_.c_str());
  if (n == "Title") return g_variant_new_string(self->title_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // An extra reference is returned because GDBus takes ownership of the returned value.
  if (n == "IconPixmap") return g_variant_ref(self->pixmaps_);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
  // The tooltip has no icon name and no image, title_ as its title and the set text as its body.
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->title_.c_str(), self->tooltip_.c_str());
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon names: the image goes as data only
}

void StatusNotifierItem::click(TrayIconEvent::Button button, GVariant* parameters) {
  gint32 x = 0, y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::Click;
  event.button = button;
  // Hosts report only completed activations, so each call becomes one released click.
  event.released = true;
  event.pointer_x = x;
  event.pointer_y = y;
  if (handler_) handler_(event);
}

void StatusNotifierItem::call_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Answered first: the handler may open windows and take its time.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view m = method;
  // Scroll and any other method get the empty reply above and nothing more.
  if (m == "Activate") self->click(TrayIconEvent::Button::Left, parameters);
  else if (m == "ContextMenu") self->click(TrayIconEvent::Button::Right, parameters);
  else if (m == "SecondaryActivate") self->click(TrayIconEvent::Button::Middle, parameters);
}

// ---- The menu ---------------------------------------------------------------

void StatusNotifierItem::set_menu(std::vector<TrayMenuEntry> entries) {
  // by_id_ points into menu_ and its nested vectors, so those pointers stay valid only until the
  // next set_menu replaces menu_.
  menu_ = std::move(entries);
  // Both tables are reset to the root slot alone before numbering.
  by_id_.assign(1, nullptr);
  children_.assign(1, {});
  // Numbers entries depth first: for [A, Sub{B, C}, D], A=1, Sub=2, B=3, C=4, D=5, with root
  // children {1, 2, 5} and Sub's children {3, 4}.
  const auto number = [this](auto& self, const std::vector<TrayMenuEntry>& list, int parent) -> void {
    for (const TrayMenuEntry& entry : list) {
      const int id = static_cast<int>(by_id_.size());
      by_id_.push_back(&entry);
      children_.emplace_back();
      // Indexed rather than referenced, since emplace_back may have moved children_'s storage.
      children_[parent].push_back(id);
      if (entry.kind == TrayMenuEntry::Kind::Submenu) self(self, entry.children, id);
    }
  };
  number(number, menu_, 0);
  // Each new menu gets a new revision, and parent 0 tells hosts the whole tree changed.
  ++revision_;
  g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

GVariant* StatusNotifierItem::menu_properties(int id) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Id 0, and any id outside the table, gets the root's properties.
  const TrayMenuEntry* entry = id > 0 && static_cast<std::size_t>(id) < by_id_.size() ? by_id_[id] : nullptr;
  if (!entry) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
  }
  switch (entry->kind) {
    case TrayMenuEntry::Kind::Separator:
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
      break;
    case TrayMenuEntry::Kind::Check:
      g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(entry->checked ? 1 : 0));
      break;
    case TrayMenuEntry::Kind::Submenu:
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
      break;
    case TrayMenuEntry::Kind::Action:
      break;
  }
  // Separators carry neither label nor enabled flag.
  if (entry->kind != TrayMenuEntry::Kind::Separator) {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry->label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
  }
  // Every entry reports itself visible.
  g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&props);
}

GVariant* StatusNotifierItem::menu_layout(int id, int depth) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // A negative depth stays -1 and means unlimited; 0 yields no children; depth 1 on the root gives
  // its direct children with empty child lists.
  if (depth != 0 && id >= 0 && static_cast<std::size_t>(id) < children_.size())
    for (int child : children_[id]) g_variant_builder_add(&children, "v", menu_layout(child, depth < 0 ? -1 : depth - 1));
  // menu_properties returns a floating value that this container takes over.
  return g_variant_new("(i@a{sv}av)", id, menu_properties(id), &children);
}

void StatusNotifierItem::menu_event(int id, std::string_view event) {
  // Only "clicked" events act, and never on the root or an id outside the table.
  if (event != "clicked" || id <= 0 || static_cast<std::size_t>(id) >= by_id_.size()) return;
  const TrayMenuEntry* entry = by_id_[id];
  if (!entry || !entry->enabled || !entry->activate) return;
  // A copy: the action may replace the menu, and this entry with it.
  auto activate = entry->activate;
  activate();
}

GVariant* StatusNotifierItem::get_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                const gchar* name, GError**, gpointer) {
  const std::string_view n = name;
  // Only Version, TextDirection and Status have fixed values; any other name, IconThemePath
  // included, gets an empty string list.
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);
}

void StatusNotifierItem::call_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view m = method;
  // Unlike menu_event, id 0 counts as known here, since the root has layout and properties.
  const auto known = [self](int id) { return id >= 0 && static_cast<std::size_t>(id) < self->by_id_.size(); };
  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    // The requested property names are skipped: every property is always sent.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    if (!known(parent))
      return g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "");
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", self->revision_, self->menu_layout(parent, depth)));
  } else if (m == "GetGroupProperties") {
    GVariant* ids = g_variant_get_child_value(parameters, 0);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    const gsize count = g_variant_n_children(ids);
    const auto add = [&](int id) { g_variant_builder_add(&out, "(i@a{sv})", id, self->menu_properties(id)); };
    // An empty id list asks for every entry, the root included.
    if (count == 0) {
      for (std::size_t id = 0; id < self->by_id_.size(); ++id) add(static_cast<int>(id));
    } else {
      for (gsize i = 0; i < count; ++i) {
        gint32 id = 0;
        g_variant_get_child(ids, i, "i", &id);
        // Unknown ids are left out of the reply without an error.
        if (known(id)) add(id);
      }
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    // menu_properties returns a floating value; sinking it makes the unref below free it.
    GVariant* props = g_variant_ref_sink(self->menu_properties(id));
    GVariant* value = known(id) ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    g_variant_unref(props);
    if (!value)
      return g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty", "");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // The event name is copied out of the parameters before the reply is sent, and the action runs
    // only after the reply.
    const std::string name = event;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->menu_event(id, name);
  } else if (m == "EventGroup") {
    GVariant* events = g_variant_get_child_value(parameters, 0);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Events are collected first and run after the reply, since an action may replace the menu and
    // with it by_id_.
    std::vector<std::pair<int, std::string>> chosen;
    const gsize count = g_variant_n_children(events);
    for (gsize i = 0; i < count; ++i) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
      if (known(id)) chosen.emplace_back(id, event);
      else g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(events);
    // The reply lists only the ids that were not known; known ids are all accepted, even when
    // their event is not "clicked".
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (auto& [id, event] : chosen) self->menu_event(id, event);
  } else if (m == "AboutToShow") {
    // The menu is always current after set_menu, so no update is ever requested.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    // Neither updates nor errors are reported for any id.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    // The method's name goes back as the error text.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace twk::platform
