#include "shell/gtk/gtk_window.h"

#include <gtk-layer-shell/gtk-layer-shell.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace twk::shell::gtk {

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  int s = gdk_monitor_get_scale_factor(m);
  auto rect = [s](const GdkRectangle& r) {
    return PhysicalRect{r.x * s, r.y * s, static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
  };
  const char* model = gdk_monitor_get_model(m);
  return Monitor{model ? model : "", rect(g), rect(w), static_cast<double>(s)};
}

namespace {

int whole(double logical) { return static_cast<int>(std::lround(logical)); }

// A Wayland compositor with the layer shell: a notification window becomes a
// layer surface there, since a Wayland toplevel can neither place itself nor
// keep off the focus and the task list.
bool layer_shell_available() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_supported();
#else
  return false;
#endif
}

// The overlay layer, out of every task list, anchored to the bottom-right
// corner until set_position says otherwise. A notification is never given
// the keyboard; a tray panel takes it from its second map on (on_map).
void make_layer_surface(GtkWindow* window, const std::string& label) {
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, ("tarnwick-" + label).c_str());
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

// A tray panel's distance from the screen edges it is anchored to. The
// compositor keeps it off the bars' exclusive zones, so this is the gap
// beside the bar.
constexpr int kPanelGap = 12;

// A clear layer surface over the whole screen, under a tray panel's: the
// compositor keeps a clicked layer surface's keyboard focus while the user
// clicks other windows, so a click beside the panel lands here instead.
GtkWidget* make_panel_backdrop(const std::string& label) {
  GtkWidget* backdrop = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(backdrop);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, ("tarnwick-" + label + "-backdrop").c_str());
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                    GTK_LAYER_SHELL_EDGE_BOTTOM})
    gtk_layer_set_anchor(window, edge, TRUE);
  gtk_layer_set_exclusive_zone(window, -1);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  use_rgba_visual(window);
  gtk_widget_set_app_paintable(backdrop, TRUE);
  g_signal_connect(backdrop, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_add_events(backdrop, GDK_BUTTON_PRESS_MASK);
  return backdrop;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(WebViews& views, ThemeSettings& themes, bool own_page, const WindowSpec& window_spec,
                             const std::string& script, WindowHost& host)
    : host_(host),
      views_(views),
      themes_(themes),
      label_(window_spec.label),
      view_(views, host, window_spec, own_page, script),
      theme_(window_spec.theme),
      focus_on_show_(window_spec.focused) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  layer_ = (window_spec.notification || window_spec.tray_panel) && layer_shell_available();
  layer_panel_ = layer_ && window_spec.tray_panel;
  if (layer_) make_layer_surface(window_, label_);
  if (layer_panel_) {
    backdrop_ = make_panel_backdrop(label_);
    g_signal_connect(backdrop_, "button-press-event", G_CALLBACK(on_backdrop_press), this);
  }
  apply_spec(window_spec);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  // Presses on the page, for the moves it asks for (start_dragging).
  g_signal_connect(view_.widget(), "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_.widget(), "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_.widget(), "leave-notify-event", G_CALLBACK(on_view_leave), nullptr);

  if ((window_spec.lay_out_hidden && !window_spec.visible) || layer_) {
    // Laid out, painted and observed off screen until the first show. A
    // layer surface takes the view only once it is mapped: with the view in
    // it at its first map, it never commits a buffer of the view.
    offscreen_ = gtk_offscreen_window_new();
    const LogicalSize laid = window_spec.hidden_layout_size.value_or(window_spec.inner_size);
    gtk_window_set_default_size(GTK_WINDOW(offscreen_), whole(laid.width), whole(laid.height));
    gtk_container_add(GTK_CONTAINER(offscreen_), view_.widget());
    gtk_widget_show(view_.widget());
    gtk_widget_show(offscreen_);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), view_.widget());
    gtk_widget_show(view_.widget());
  }
  if (window_spec.maximized) gtk_window_maximize(window_);
  if (window_spec.fullscreen) gtk_window_fullscreen(window_);
  if (window_spec.visible) show(window_spec.focused);
}

// Everything the window description asks of the GTK window itself, before it is shown.
void GtkWindowImpl::apply_spec(const WindowSpec& window_spec) {
  gtk_window_set_title(window_, window_spec.title.c_str());
  gtk_window_set_default_size(window_, whole(window_spec.inner_size.width), whole(window_spec.inner_size.height));
  // A window the user may not resize is still sized by the program, to
  // exactly the size it asks: GTK would give a toplevel it may not resize
  // the web view's natural size (the page's content as last laid out), so
  // such a toplevel stays resizable for GTK and its size is pinned by
  // hints. A layer surface has no user resizing and takes its size as set.
  fixed_size_ = !window_spec.resizable && !layer_;
  gtk_window_set_resizable(window_, window_spec.resizable || fixed_size_);
  gtk_window_set_decorated(window_, window_spec.decorations);
  gtk_window_set_keep_above(window_, window_spec.always_on_top);
  gtk_window_set_keep_below(window_, window_spec.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, window_spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, window_spec.skip_taskbar);
  gtk_window_set_accept_focus(window_, window_spec.focusable);
  if (window_spec.notification) gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_focus_on_map(window_, window_spec.focused);
  gtk_window_set_deletable(window_, window_spec.closable);
  if (window_spec.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (fixed_size_) {
    pin_size(whole(window_spec.inner_size.width), whole(window_spec.inner_size.height));
  } else if (window_spec.min_inner_size || window_spec.max_inner_size) {
    GdkGeometry g{};
    int mask = 0;
    if (window_spec.min_inner_size) {
      g.min_width = whole(window_spec.min_inner_size->width);
      g.min_height = whole(window_spec.min_inner_size->height);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (window_spec.max_inner_size) {
      g.max_width = whole(window_spec.max_inner_size->width);
      g.max_height = whole(window_spec.max_inner_size->height);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  // A transparent window keeps the visual with alpha whether the screen is
  // composited now or not: a compositor may come and go while it lives.
  transparent_ = window_spec.transparent && use_rgba_visual(window_);
  resting_ = window_spec.background_color;
  if (transparent_) {
    composited_handler_ = g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "composited-changed",
                                           G_CALLBACK(on_composited_changed), this);
  }
  if (transparent_ || resting_) apply_background();
  if (window_spec.theme) set_theme(window_spec.theme);
  if (window_spec.icon && !set_icon(*window_spec.icon))
    std::fprintf(stderr, "оболочка: значок окна «%s» не подошёл\n", window_spec.label.c_str());
}

GtkWindowImpl::~GtkWindowImpl() {
  if (remap_source_) g_source_remove(remap_source_);
  forget_screen();
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (offscreen_) gtk_widget_destroy(offscreen_);
  if (backdrop_) gtk_widget_destroy(backdrop_);
}

// The view moves from its off-screen window into the real one, page and
// all: no reload.
void GtkWindowImpl::leave_offscreen() {
  if (!offscreen_ || destroyed_) return;
  GtkWidget* view = view_.widget();
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(offscreen_), view);
  gtk_container_add(GTK_CONTAINER(window_), view);
  g_object_unref(view);
  gtk_widget_destroy(offscreen_);
  offscreen_ = nullptr;
}

void GtkWindowImpl::show(bool focus) {
  if (!layer_) leave_offscreen();
  if (focus && focus_on_show_) gtk_window_present(window_);
  else gtk_widget_show(GTK_WIDGET(window_));
}
void GtkWindowImpl::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  if (backdrop_) gtk_widget_hide(backdrop_);
}
// A click beside a tray panel on its layer surface: the panel lost the
// user's attention, as a toplevel loses the focus.
gboolean GtkWindowImpl::on_backdrop_press(GtkWidget*, GdkEventButton*, gpointer p) {
  auto* self = static_cast<GtkWindowImpl*>(p);
  if (!self->destroyed_) self->host_.focus_changed(false);
  return TRUE;
}
void GtkWindowImpl::focus() {
  // The compositor gives a layer surface the keyboard (a tray panel's at a
  // click into it), never the program.
  if (layer_) return gtk_widget_show(GTK_WIDGET(window_));
  leave_offscreen();
  gtk_window_present(window_);
}
void GtkWindowImpl::minimize() { gtk_window_iconify(window_); }
void GtkWindowImpl::unminimize() { gtk_window_deiconify(window_); }
void GtkWindowImpl::toggle_maximize() {
  if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

// The page asks for a move while the pointer is held down on its title
// bar: the window follows the pointer from where it is now until the
// button is released. Nothing happens when the button is up already.
void GtkWindowImpl::start_dragging() {
  if (press_button_ == 0 || destroyed_) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gw ? gdk_display_get_default_seat(gdk_window_get_display(gw)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  const guint held = GDK_BUTTON1_MASK << (press_button_ - 1);
  if (press_button_ > 5 || !(mask & held)) {
    press_button_ = 0;
    return;
  }
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), x, y, press_time_);
  press_button_ = 0;
}

void GtkWindowImpl::destroy() {
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
}
bool GtkWindowImpl::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkWindowImpl::is_maximized() const { return gtk_window_is_maximized(window_); }
bool GtkWindowImpl::is_focused() const { return gtk_window_is_active(window_); }
void GtkWindowImpl::set_title(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }
void GtkWindowImpl::set_background_color(Color c) {
  resting_ = c;
  if (!destroyed_) apply_background();
}
// A transparent window is clear while the screen blends it; on a screen
// without a compositor its clear parts would show black, so it rests on its
// background colour there (opaque; white while it has none).
void GtkWindowImpl::apply_background() {
  if (transparent_ && gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_))))
    return set_clear_background(window_, view_.view(), css_);
  if (!transparent_) return set_background(window_, view_.view(), css_, *resting_);
  Color c = resting_.value_or(Color{255, 255, 255, 255});
  c.a = 255;
  set_background(window_, view_.view(), css_, c);
}
void GtkWindowImpl::on_composited_changed(GdkScreen*, gpointer p) {
  auto* self = static_cast<GtkWindowImpl*>(p);
  if (self->destroyed_) return;
  self->apply_background();
  gtk_widget_queue_draw(GTK_WIDGET(self->window_));
}
void GtkWindowImpl::forget_screen() {
  if (!composited_handler_) return;
  g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(window_)), composited_handler_);
  composited_handler_ = 0;
}
Theme GtkWindowImpl::theme() const { return theme_ ? *theme_ : themes_.system_theme(); }
void GtkWindowImpl::set_theme(std::optional<Theme> theme) {
  theme_ = theme;
  // GTK3 knows one dark preference per process: the last window to ask
  // sets it for every page.
  themes_.apply(theme);
}
void GtkWindowImpl::set_always_on_top(bool on) { gtk_window_set_keep_above(window_, on); }
expected<void, ShellError> GtkWindowImpl::set_icon(const RgbaImage& icon) { return set_window_icon(window_, icon); }

PhysicalSize GtkWindowImpl::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  int s = scale();
  return {static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
}
PhysicalPosition GtkWindowImpl::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  int s = scale();
  return {x * s, y * s};
}
void GtkWindowImpl::set_size(PhysicalSize size) {
  int s = scale();
  resize_to(std::max(1, static_cast<int>(size.width) / s), std::max(1, static_cast<int>(size.height) / s));
}
void GtkWindowImpl::set_inner_size(LogicalSize size) {
  resize_to(std::max(1, whole(size.width)), std::max(1, whole(size.height)));
}
void GtkWindowImpl::resize_to(int width, int height) {
  if (fixed_size_) pin_size(width, height);
  else if (!gtk_window_get_resizable(window_)) gtk_window_set_default_size(window_, width, height);
  gtk_window_resize(window_, width, height);
}
// The smallest and largest size are both the one asked: window managers
// offer no resizing, and GTK keeps it whatever the page's content measures.
void GtkWindowImpl::pin_size(int width, int height) {
  GdkGeometry g{};
  g.min_width = g.max_width = std::max(1, width);
  g.min_height = g.max_height = std::max(1, height);
  gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window_, g.min_width, g.min_height);
}
void GtkWindowImpl::set_position(PhysicalPosition p) {
  int s = scale();
  if (layer_) return set_layer_margins(p.x / s, p.y / s);
  gtk_window_move(window_, p.x / s, p.y / s);
}
// A notification's layer surface is anchored bottom-right: the asked place
// becomes its distance from those edges of the monitor it falls on. A tray
// panel's goes to the corner nearest the asked place (beside the icon that
// was clicked), a gap from its edges.
void GtkWindowImpl::set_layer_margins(int x, int y) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
  if (!m) return;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  gtk_layer_set_monitor(window_, m);
  if (layer_panel_) {
    const bool right = 2 * (x - g.x) + width > g.width;
    const bool bottom = 2 * (y - g.y) + height > g.height;
    gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_LEFT, !right);
    gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_RIGHT, right);
    gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_TOP, !bottom);
    gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom);
    for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                      GTK_LAYER_SHELL_EDGE_BOTTOM})
      gtk_layer_set_margin(window_, edge, kPanelGap);
    return;
  }
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_RIGHT, std::max(0, g.x + g.width - (x + width)));
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_BOTTOM, std::max(0, g.y + g.height - (y + height)));
}
std::optional<Monitor> GtkWindowImpl::current_monitor() const {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* m = nullptr;
  if (gw) {
    m = gdk_display_get_monitor_at_window(d, gw);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    m = gdk_display_get_monitor_at_point(d, x, y);
  }
  if (!m) return std::nullopt;
  return to_monitor(m);
}
int GtkWindowImpl::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->host_.close_requested();
  return TRUE;  // the core destroys the window when nobody objects
}
void GtkWindowImpl::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<GtkWindowImpl*>(p);
  if (self->destroyed_) return;
  self->forget_screen();
  self->destroyed_ = true;
  self->view_.window_destroyed();
  if (self->css_) g_object_unref(self->css_);
  self->css_ = nullptr;
  if (self->backdrop_) gtk_widget_hide(self->backdrop_);
  self->host_.destroyed();
}
gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<GtkWindowImpl*>(p);
  PhysicalSize s = self->inner_size();
  if (s != self->last_size_) {
    self->last_size_ = s;
    self->host_.resized(s);
  }
  return FALSE;
}
gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->host_.focus_changed(true);
  return FALSE;
}
gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->host_.focus_changed(false);
  return FALSE;
}
void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer p) {
  auto* self = static_cast<GtkWindowImpl*>(p);
  if (!self->destroyed_) self->host_.scale_changed();
}
// On screen now: its own page, if it was still held back, and the pages
// that waited for this window load (load_after).
gboolean GtkWindowImpl::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (w->layer_ && w->offscreen_) {
    // The view moves in now; a layer surface then paints it only from its
    // next map on (checked on sway 1.7 with WebKitGTK 2.50): one re-map.
    // This first map shows nothing but the clear window and takes no
    // keyboard: the re-map replaces the surface, and a compositor that had
    // given that surface the keyboard focus sends the window its leave
    // (sway 1.7 does, once the new surface is made), so a tray panel just
    // opened lost the focus and closed. A panel's surface takes the
    // keyboard from the re-map on.
    w->leave_offscreen();
    w->remap_source_ = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<GtkWindowImpl*>(p);
          self->remap_source_ = 0;
          if (self->destroyed_) return G_SOURCE_REMOVE;
          GtkWidget* window = GTK_WIDGET(self->window_);
          const bool shown = gtk_widget_get_visible(window);
          if (shown) gtk_widget_hide(window);
          if (self->layer_panel_) gtk_layer_set_keyboard_mode(self->window_, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
          if (shown) gtk_widget_show(window);
          return G_SOURCE_REMOVE;
        },
        w);
  }
  if (w->backdrop_) {
    // Mapped again after the panel (sway stacks a layer's newest surface
    // under the older ones): the panel takes its clicks, the backdrop the
    // rest of the screen's.
    gtk_widget_hide(w->backdrop_);
    gtk_widget_show(w->backdrop_);
  }
  w->view_.load_deferred();
  w->views_.appeared(w->label_);
  return FALSE;
}

gboolean GtkWindowImpl::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->iconified_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}
gboolean GtkWindowImpl::on_button_press(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* self = static_cast<GtkWindowImpl*>(p);
  if (e->type != GDK_BUTTON_PRESS) return FALSE;
  self->press_button_ = e->button;
  self->press_x_ = static_cast<int>(e->x_root);
  self->press_y_ = static_cast<int>(e->y_root);
  self->press_time_ = e->time;
  return FALSE;
}
// The pointer left the view (not into a window of its own): the page must
// see it go. A Wayland compositor's leave carries no place, and GDK gives
// it the pointer's last place in the surface, so the page would hit-test a
// point still on it and keep its hover (a card held under a pointer that
// left in one move never let go). WebKit reads the event's place after
// this handler: it is moved just outside the view.
gboolean GtkWindowImpl::on_view_leave(GtkWidget* view, GdkEventCrossing* e, gpointer) {
  if (e->mode != GDK_CROSSING_NORMAL || e->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
  if (e->x >= 0 && e->x < width && e->y >= 0 && e->y < height) {
    e->x_root -= e->x + 1;
    e->y_root -= e->y + 1;
    e->x = -1;
    e->y = -1;
  }
  return FALSE;
}
gboolean GtkWindowImpl::on_button_release(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* self = static_cast<GtkWindowImpl*>(p);
  if (e->button == self->press_button_) self->press_button_ = 0;
  return FALSE;
}

}  // namespace twk::shell::gtk
