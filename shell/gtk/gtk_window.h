#pragma once
// One shell window on GTK: a GtkWindow holding the window's web view, made
// from its WindowSpec; its geometry, visibility, focus and moves.
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/core/backend.h"
#include "shell/gtk/gtk_appearance.h"
#include "shell/gtk/gtk_web_view.h"

namespace twk::shell::gtk {

Monitor to_monitor(GdkMonitor* m);

class GtkWindowImpl final : public WindowImpl {
 public:
  GtkWindowImpl(WebViews& views, ThemeSettings& themes, bool own_page, const WindowSpec& window_spec,
                const std::string& script, WindowHost& host);
  ~GtkWindowImpl() override;

  void block_loads() override { view_.cut_off(); }
  void load(const std::string& url) override { view_.load(url); }
  void load_when_needed(const std::string& url) { view_.load_when_needed(url); }
  void load_held() override { view_.load_deferred(); }
  void load_after(const std::string& url, const std::string& after, std::chrono::milliseconds limit) {
    view_.load_after(url, after, limit);
  }
  void run_script(const std::string& script) override { view_.run_script(script); }

  void show(bool focus) override;
  void hide() override;
  void focus() override;
  void minimize() override;
  void unminimize() override;
  void toggle_maximize() override;
  void start_dragging() override;
  void destroy() override;
  bool is_visible() const override;
  bool is_maximized() const override;
  bool is_minimized() const override { return iconified_; }
  bool is_focused() const override;
  void set_title(const std::string& title) override;
  void set_background_color(Color c) override;
  Theme theme() const override;
  void set_theme(std::optional<Theme> theme) override;
  void set_always_on_top(bool on) override;
  expected<void, ShellError> set_icon(const RgbaImage& icon) override;
  PhysicalSize inner_size() const override;
  PhysicalPosition outer_position() const override;
  void set_size(PhysicalSize size) override;
  void set_inner_size(LogicalSize size) override;
  void set_position(PhysicalPosition p) override;
  double scale_factor() const override { return scale(); }
  std::optional<Monitor> current_monitor() const override;

 private:
  void apply_spec(const WindowSpec& window_spec);
  void leave_offscreen();
  void apply_background();
  void forget_screen();
  void set_layer_margins(int x, int y);
  void resize_to(int width, int height);
  void pin_size(int width, int height);
  int scale() const;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer p);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer p);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer p);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer p);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* e, gpointer p);
  static gboolean on_view_leave(GtkWidget* view, GdkEventCrossing* e, gpointer);
  static gboolean on_backdrop_press(GtkWidget*, GdkEventButton*, gpointer p);

  WindowHost& host_;
  WebViews& views_;
  ThemeSettings& themes_;
  const std::string label_;
  WebView view_;
  GtkWindow* window_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  bool fixed_size_ = false;          // the user may not resize it; the program sizes it exactly
  bool transparent_ = false;         // asked for, and the screen has a visual with alpha
  std::optional<Color> resting_;     // the background colour; a transparent window's where nothing blends
  gulong composited_handler_ = 0;    // the screen's "composited-changed", for a transparent window
  std::optional<Theme> theme_;
  bool focus_on_show_;
  bool destroyed_ = false;
  GtkWidget* offscreen_ = nullptr;  // holds the view until the first show (lay_out_hidden)
  bool iconified_ = false;
  bool layer_ = false;  // a layer surface (a notification window or tray panel on a layer-shell compositor)
  bool layer_panel_ = false;  // that layer surface is a tray panel's
  GtkWidget* backdrop_ = nullptr;  // under a tray panel's layer surface while it is shown
  guint remap_source_ = 0;  // the one re-map after the view moved into the layer surface
  PhysicalSize last_size_{};
  // The last press on the page whose button is still held, for a move.
  guint press_button_ = 0;
  int press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

}  // namespace twk::shell::gtk
