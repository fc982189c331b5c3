// The GTK3 + WebKitGTK 4.1 backend: one GtkWindow holding one WebKitWebView
// per shell window, the own pages served from a custom URI scheme.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "shell/core/app.h"
#include "shell/core/backend.h"
#include "shell/core/url.h"
#include "shell/gtk/automation.h"

namespace twk::shell {

namespace {

GdkRGBA to_rgba(Color c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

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

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// GTK3 keeps one dark preference per process, and WebKit derives the pages'
// prefers-color-scheme from it and from a theme name ending in "-dark". The
// system's own choice is remembered so that "follow the system" can go back
// to it after a window asked for a theme of its own.
class ThemeSettings {
 public:
  void init() {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return;
    gchar* name = nullptr;
    gboolean prefer_dark = FALSE;
    g_object_get(s, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    system_name_ = name ? name : "";
    system_prefer_dark_ = prefer_dark;
    g_free(name);
    g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(on_name_changed), this);
  }

  Theme system_theme() const {
    return system_prefer_dark_ || is_dark_name(system_name_) ? Theme::Dark : Theme::Light;
  }

  // Nothing: the system's own settings again.
  void apply(std::optional<Theme> theme) {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return;
    override_ = theme;
    std::string name = system_name_;
    bool prefer_dark = system_prefer_dark_;
    if (theme == Theme::Dark) {
      prefer_dark = true;
    } else if (theme == Theme::Light) {
      prefer_dark = false;
      name = light_variant(system_name_);
    }
    applying_ = true;
    gchar* current = nullptr;
    g_object_get(s, "gtk-theme-name", &current, nullptr);
    if (!name.empty() && name != (current ? current : "")) g_object_set(s, "gtk-theme-name", name.c_str(), nullptr);
    g_free(current);
    g_object_set(s, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
    applying_ = false;
  }

 private:
  static bool is_dark_name(const std::string& name) { return lower(name).find("dark") != std::string::npos; }
  // "Adwaita-dark" -> "Adwaita"; a name without a dark variant stays.
  static std::string light_variant(const std::string& name) {
    std::string l = lower(name);
    for (std::string_view suffix : {"-dark", ":dark", "_dark"})
      if (l.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    return name;
  }
  static void on_name_changed(GtkSettings* s, GParamSpec*, gpointer p) {
    auto* self = static_cast<ThemeSettings*>(p);
    if (self->applying_) return;
    // The system changed its theme: remember it, and keep a window's own
    // choice in force.
    gchar* name = nullptr;
    g_object_get(s, "gtk-theme-name", &name, nullptr);
    self->system_name_ = name ? name : "";
    g_free(name);
    if (self->override_) self->apply(self->override_);
  }

  std::string system_name_;
  bool system_prefer_dark_ = false;
  std::optional<Theme> override_;
  bool applying_ = false;
};

// A content filter that blocks every load; compiled once per process and
// added to a window's content manager when the window is cut off.
class GtkWindowImpl;
struct BlockAllFilter {
  WebKitUserContentFilter* filter = nullptr;
  std::set<GtkWindowImpl*> waiting;  // cut off before the filter was ready
};

// The live views of the program's own pages. They share one web process: a
// new one is made related to any of them. The pages are one origin and
// trust each other already (one shared store, storage events between
// windows); remote pages never join (each has its own process).
struct OwnPageViews {
  std::set<WebKitWebView*> live;
  WebKitWebView* any() const { return live.empty() ? nullptr : *live.begin(); }
};

constexpr std::string_view kBlockAllRules = R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}}])";

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  char* disposition = nullptr;
  bool attachment = false;
  if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
    attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

class GtkWindowImpl final : public WindowImpl {
 public:
  // `own_page`: the window shows the program's own pages (persistent,
  // shared website data); otherwise a remote page, whose website data lives
  // in memory and only for this window.
  GtkWindowImpl(WebKitWebContext* context, ThemeSettings& themes, BlockAllFilter& block_all, OwnPageViews& own_views,
                bool own_page, const WindowSpec& window_spec, const std::string& script, WindowHost& host)
      : host_(host),
        themes_(themes),
        block_all_(block_all),
        own_views_(own_views),
        own_page_(own_page),
        theme_(window_spec.theme),
        zoom_hotkeys_(window_spec.zoom_hotkeys),
        devtools_(window_spec.devtools),
        focus_on_show_(window_spec.focused) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    ucm_ = ucm;
    if (!script.empty()) {
      WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);
      g_signal_connect(ucm, "script-message-received::twk", G_CALLBACK(on_message), this);
      webkit_user_content_manager_register_script_message_handler(ucm, "twk");
    }
    // Each view keeps its own content manager (its bridge script names its
    // window) and settings; only the process is shared.
    // (A related view brings its context along: the two exclude each other.)
    if (WebKitWebView* related = own_page ? own_views_.any() : nullptr) {
      // (It also takes over the related view's automation and ephemerality.)
      view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                           nullptr));
    } else {
      view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                           "is-controlled-by-automation", gtk_automation::controls_views(),
                                           "is-ephemeral", !own_page, nullptr));
    }
    if (own_page) own_views_.live.insert(view_);
    gtk_automation::view_created(view_, window_spec.label);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, window_spec.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The program's own pages copy and paste through the async clipboard
    // API (a secure context on the own scheme); remote pages keep the
    // browser's rules (writes after a user gesture, reads refused).
    webkit_settings_set_javascript_can_access_clipboard(settings, own_page);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, window_spec.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(std::lround(window_spec.inner_size.width)),
                                static_cast<int>(std::lround(window_spec.inner_size.height)));
    gtk_window_set_resizable(window_, window_spec.resizable);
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
    if (window_spec.min_inner_size || window_spec.max_inner_size) {
      GdkGeometry g{};
      int mask = 0;
      if (window_spec.min_inner_size) {
        g.min_width = static_cast<int>(std::lround(window_spec.min_inner_size->width));
        g.min_height = static_cast<int>(std::lround(window_spec.min_inner_size->height));
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (window_spec.max_inner_size) {
        g.max_width = static_cast<int>(std::lround(window_spec.max_inner_size->width));
        g.max_height = static_cast<int>(std::lround(window_spec.max_inner_size->height));
        mask |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(mask));
    }
    if (window_spec.transparent) {
      if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_))))
        gtk_widget_set_visual(GTK_WIDGET(window_), v);
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    } else if (window_spec.background_color) {
      set_background_color(*window_spec.background_color);
    }
    if (window_spec.theme) set_theme(window_spec.theme);
    if (window_spec.icon && !set_icon(*window_spec.icon)) std::fprintf(stderr, "оболочка: значок окна «%s» не подошёл\n", window_spec.label.c_str());

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crashed), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);

    if (window_spec.lay_out_hidden && !window_spec.visible) {
      // Laid out, painted and observed off screen until the first show.
      offscreen_ = gtk_offscreen_window_new();
      gtk_window_set_default_size(GTK_WINDOW(offscreen_), static_cast<int>(std::lround(window_spec.inner_size.width)),
                                  static_cast<int>(std::lround(window_spec.inner_size.height)));
      gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
      gtk_widget_show(GTK_WIDGET(view_));
      gtk_widget_show(offscreen_);
    } else {
      gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
      gtk_widget_show(GTK_WIDGET(view_));
    }
    if (window_spec.maximized) gtk_window_maximize(window_);
    if (window_spec.fullscreen) gtk_window_fullscreen(window_);
    if (window_spec.visible) show(window_spec.focused);
  }

  ~GtkWindowImpl() override {
    block_all_.waiting.erase(this);
    own_views_.live.erase(view_);
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
    if (offscreen_) gtk_widget_destroy(offscreen_);
    g_object_unref(ucm_);
  }

  void block_loads() override {
    if (blocked_) return;
    blocked_ = true;
    std::fprintf(stderr, "оболочка: окно отрезано от сети, его загрузки отклоняются\n");
    if (!destroyed_) webkit_web_view_stop_loading(view_);
    if (block_all_.filter) webkit_user_content_manager_add_filter(ucm_, block_all_.filter);
    else block_all_.waiting.insert(this);
  }
  // The block-all filter is ready.
  void add_block_filter(WebKitUserContentFilter* filter) { webkit_user_content_manager_add_filter(ucm_, filter); }

  void load(const std::string& url) override {
    if (blocked_) {
      std::fprintf(stderr, "оболочка: окно отрезано от сети, переход на %s отклонён\n", url.c_str());
      return;
    }
    webkit_web_view_load_uri(view_, url.c_str());
  }

  void run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The view moves from its off-screen window into the real one, page and
  // all: no reload.
  void leave_offscreen() {
    if (!offscreen_ || destroyed_) return;
    GtkWidget* view = GTK_WIDGET(view_);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(offscreen_), view);
    gtk_container_add(GTK_CONTAINER(window_), view);
    g_object_unref(view);
    gtk_widget_destroy(offscreen_);
    offscreen_ = nullptr;
  }

  void show(bool focus) override {
    leave_offscreen();
    if (focus && focus_on_show_) gtk_window_present(window_);
    else gtk_widget_show(GTK_WIDGET(window_));
  }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void focus() override {
    leave_offscreen();
    gtk_window_present(window_);
  }
  void minimize() override { gtk_window_iconify(window_); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  }
  // The page asks for a move while the pointer is held down on its title
  // bar: the window follows the pointer from where it is now until the
  // button is released. Nothing happens when the button is up already.
  void start_dragging() override {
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
  void destroy() override {
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  bool is_maximized() const override { return gtk_window_is_maximized(window_); }
  bool is_minimized() const override { return iconified_; }
  bool is_focused() const override { return gtk_window_is_active(window_); }
  void set_title(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
  void set_background_color(Color c) override {
    GdkRGBA rgba = to_rgba(c);
    webkit_web_view_set_background_color(view_, &rgba);
    if (!css_) {
      css_ = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css_),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
    gtk_css_provider_load_from_data(css_, css, -1, nullptr);
  }
  Theme theme() const override { return theme_ ? *theme_ : themes_.system_theme(); }
  void set_theme(std::optional<Theme> theme) override {
    theme_ = theme;
    // GTK3 knows one dark preference per process: the last window to ask
    // sets it for every page.
    themes_.apply(theme);
  }
  void set_always_on_top(bool on) override { gtk_window_set_keep_above(window_, on); }
  expected<void, ShellError> set_icon(const RgbaImage& icon) override {
    if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4)
      return unexpected(ShellError{ErrorKind::InvalidWindow, "the icon's pixels do not match its size"});
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    if (!pb) return unexpected(ShellError{ErrorKind::Platform, "the icon cannot be made"});
    gtk_window_set_icon(window_, pb);
    g_object_unref(pb);
    return {};
  }
  PhysicalSize inner_size() const override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    int s = scale();
    return {static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  }
  PhysicalPosition outer_position() const override {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    int s = scale();
    return {x * s, y * s};
  }
  void set_size(PhysicalSize size) override {
    int s = scale();
    resize_to(std::max(1, static_cast<int>(size.width) / s), std::max(1, static_cast<int>(size.height) / s));
  }
  void set_inner_size(LogicalSize size) override {
    resize_to(std::max(1, static_cast<int>(std::lround(size.width))),
              std::max(1, static_cast<int>(std::lround(size.height))));
  }
  // A window the user may not resize keeps GTK's default size: the program
  // still resizes it, through that size.
  void resize_to(int width, int height) {
    if (!gtk_window_get_resizable(window_)) gtk_window_set_default_size(window_, width, height);
    gtk_window_resize(window_, width, height);
  }
  void set_position(PhysicalPosition p) override {
    int s = scale();
    gtk_window_move(window_, p.x / s, p.y / s);
  }
  double scale_factor() const override { return scale(); }
  std::optional<Monitor> current_monitor() const override {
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

 private:
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  // The length of a string value in UTF-16 units, read without copying it.
  static std::optional<double> string_length(JSCValue* v) {
    JSCContext* ctx = jsc_value_get_context(v);
    JSCValue* fn = jsc_context_evaluate(ctx, "(s) => s.length", -1);
    if (!fn || !jsc_value_is_function(fn)) {
      if (fn) g_object_unref(fn);
      return std::nullopt;
    }
    JSCValue* n = jsc_value_function_call(fn, JSC_TYPE_VALUE, v, G_TYPE_NONE);
    g_object_unref(fn);
    std::optional<double> out;
    if (n && jsc_value_is_number(n)) out = jsc_value_to_double(n);
    if (n) g_object_unref(n);
    return out;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    // UTF-8 is never shorter than UTF-16: a message that has more units than
    // the limit has more bytes too, and is dropped before it is copied.
    auto units = string_length(v);
    if (!units || *units > static_cast<double>(kMaxBridgeMessage)) {
      std::fprintf(stderr, "оболочка: слишком большое сообщение моста отброшено\n");
      return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    if (!bytes) return;
    gsize size = 0;
    auto* data = static_cast<char*>(g_bytes_unref_to_data(bytes, &size));
    if (!data) return;
    self->host_.page_message(std::string_view(data, size));
    explicit_bzero(data, size);  // may carry passwords; the whole text, NULs included
    g_free(data);
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->host_.close_requested();
    return TRUE;  // the core destroys the window when nobody objects
  }
  static void on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    if (self->destroyed_) return;
    self->destroyed_ = true;
    self->own_views_.live.erase(self->view_);  // goes with its window
    if (self->css_) g_object_unref(self->css_);
    self->css_ = nullptr;
    self->host_.destroyed();
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    PhysicalSize s = self->inner_size();
    if (s != self->last_size_) {
      self->last_size_ = s;
      self->host_.resized(s);
    }
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->host_.focus_changed(true);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->host_.focus_changed(false);
    return FALSE;
  }
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->iconified_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    return FALSE;
  }
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    const gchar* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED) self->host_.page_committed(uri ? uri : "");
    else if (event == WEBKIT_LOAD_FINISHED) self->host_.page_loaded(uri ? uri : "");
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    if (self->blocked_) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        if (self->host_.allow_navigation(target)) {
          webkit_policy_decision_use(decision);
          return TRUE;
        }
        // An own-page window goes nowhere else, in no frame: refused here,
        // before any request leaves. A remote page's frames follow the
        // page's own policy; its top frame is stopped at the response.
        auto u = Url::parse(target);
        if (!self->own_page_ && u && (u->scheme == "http" || u->scheme == "https")) {
          webkit_policy_decision_use(decision);
          return TRUE;
        }
        std::fprintf(stderr, "оболочка: переход на %s запрещён\n", target.c_str());
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
        // Nothing is ever saved to disk: a response the view would download
        // instead of showing is refused, in every frame.
        if (!webkit_response_policy_decision_is_mime_type_supported(r) ||
            is_attachment(webkit_response_policy_decision_get_response(r))) {
          std::fprintf(stderr, "оболочка: загрузка %s отклонена\n", uri ? uri : "");
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        if (webkit_response_policy_decision_is_main_frame_main_resource(r) && !self->host_.allow_navigation(uri ? uri : "")) {
          std::fprintf(stderr, "оболочка: переход на %s запрещён\n", uri ? uri : "");
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  // Clipboard access for the program's own pages; every other request of
  // any page (camera, location, notifications, …) is refused.
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    const gchar* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && self->own_page_ && !self->blocked_ && uri &&
        self->host_.allow_navigation(uri)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // The page decides about its context menu: one it cancels never shows.
  // One it leaves to the view keeps only what acts on the page's content
  // (editing, selection, spelling); items that navigate, reload, open or
  // save something are taken out, and so is the inspector unless the window
  // has developer tools.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (!keep_menu_item(webkit_context_menu_item_get_stock_action(item), self->devtools_))
        webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // No separator at either end or twice in a row.
    bool last_was_separator = true;
    items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      bool sep = webkit_context_menu_item_is_separator(item);
      if (sep && (last_was_separator || !l->next)) webkit_context_menu_remove(menu, item);
      else last_was_separator = sep;
    }
    g_list_free(items);
    if (GList* rest = webkit_context_menu_get_items(menu); rest && !g_list_next(rest) &&
        webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(rest->data)))
      webkit_context_menu_remove_all(menu);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
  }

  static bool keep_menu_item(WebKitContextMenuAction action, bool devtools) {
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators, submenus, custom items
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
      case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
      case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
      case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
      case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        return true;
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return devtools;
      default:
        return false;
    }
  }
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    if (e->type != GDK_BUTTON_PRESS) return FALSE;
    self->press_button_ = e->button;
    self->press_x_ = static_cast<int>(e->x_root);
    self->press_y_ = static_cast<int>(e->y_root);
    self->press_time_ = e->time;
    return FALSE;
  }
  static gboolean on_button_release(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    if (e->button == self->press_button_) self->press_button_ = 0;
    return FALSE;
  }
  static gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    if (!self->zoom_hotkeys_ || !(e->state & GDK_CONTROL_MASK)) return FALSE;
    double z = webkit_web_view_get_zoom_level(self->view_);
    switch (e->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add: z = std::min(z * 1.1, 5.0); break;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract: z = std::max(z / 1.1, 0.2); break;
      case GDK_KEY_0:
      case GDK_KEY_KP_0: z = 1.0; break;
      default: return FALSE;
    }
    webkit_web_view_set_zoom_level(self->view_, z);
    return TRUE;
  }
  static void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
    // The page is gone: its channels and calls die with it, and nothing may
    // act with its rights until a new page commits.
    static_cast<GtkWindowImpl*>(p)->host_.page_committed("");
  }

  WindowHost& host_;
  ThemeSettings& themes_;
  BlockAllFilter& block_all_;
  OwnPageViews& own_views_;
  const bool own_page_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::optional<Theme> theme_;
  bool zoom_hotkeys_;
  bool devtools_;
  bool focus_on_show_;
  bool blocked_ = false;
  bool destroyed_ = false;
  GtkWidget* offscreen_ = nullptr;  // holds the view until the first show (lay_out_hidden)
  bool iconified_ = false;
  PhysicalSize last_size_{};
  guint press_button_ = 0;
  int press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (filter_store_) g_object_unref(filter_store_);
    if (block_all_.filter) webkit_user_content_filter_unref(block_all_.filter);
    if (context_) g_object_unref(context_);
  }

  expected<void, ShellError> init(BackendSetup setup) override {
    setup_ = std::move(setup);
    if (!gtk_init_check(nullptr, nullptr))
      return unexpected(ShellError{ErrorKind::Platform, "нет доступа к дисплею"});
    themes_.init();
    const auto& id = setup_.config->identity.identifier.empty() ? std::string("twk-shell") : setup_.config->identity.identifier;
    // Every own page of every window shares this one persistent store (local
    // storage, with its storage events between windows). Remote pages get
    // their own store in memory, one per window.
    gchar* data = setup_.config->web_data_dir.empty()
                      ? g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr)
                      : g_strdup(setup_.config->web_data_dir.c_str());
    gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
    gchar* filters = g_build_filename(cache, "filters", nullptr);
    g_free(data);
    g_free(cache);
    context_ = webkit_web_context_new_with_website_data_manager(mgr);
    g_object_unref(mgr);
    const std::string& scheme = setup_.config->scheme;
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
    gtk_automation::prepare(context_);
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download), nullptr);

    // Compiled now, so that cutting a window off later takes effect at once.
    filter_store_ = webkit_user_content_filter_store_new(filters);
    g_free(filters);
    GBytes* rules = g_bytes_new_static(kBlockAllRules.data(), kBlockAllRules.size());
    webkit_user_content_filter_store_save(filter_store_, "twk-block-all", rules, cancel_, on_filter_saved, this);
    g_bytes_unref(rules);
    return {};
  }

  // Work for the main thread (command answers, events, posted jobs) runs at
  // the priority of input, above redraws: a plain idle source starves while
  // a busy spinner keeps the frame clock saturated on a loaded machine, and
  // the page would wait for its answers for as long as it keeps animating.
  void wake() override { g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, this, nullptr); }

  void run() override {
    if (quit_early_) return;
    gtk_main();
  }

  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
    else quit_early_ = true;
  }

  expected<std::unique_ptr<WindowImpl>, ShellError> create_window(const WindowSpec& window_spec, const std::string& url,
                                                                  const std::string& bridge_script, WindowHost& host) override {
    const bool own_page = url.starts_with(setup_.config->scheme + "://");
    auto w = std::make_unique<GtkWindowImpl>(context_, themes_, block_all_, own_views_, own_page, window_spec,
                                             bridge_script, host);
    w->load(url);
    return std::unique_ptr<WindowImpl>(std::move(w));
  }

  Theme system_theme() override { return themes_.system_theme(); }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) out.push_back(to_monitor(gdk_display_get_monitor(d, i)));
    return out;
  }
  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    return to_monitor(m);
  }
  std::optional<Monitor> monitor_from_point(double x, double y) override {
    for (auto& m : monitors()) {
      const auto& b = m.bounds;
      if (x >= b.x && y >= b.y && x < b.x + static_cast<double>(b.width) && y < b.y + static_cast<double>(b.height))
        return m;
    }
    return std::nullopt;
  }

 private:
  // Nothing is ever written to disk on a page's behalf.
  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::fprintf(stderr, "оболочка: загрузка %s отклонена\n", uri ? uri : "");
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                       webkit_download_cancel(d);
                       return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
  }

  static void on_filter_saved(GObject* store, GAsyncResult* result, gpointer p) {
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the backend is gone
      g_error_free(error);
      if (filter) webkit_user_content_filter_unref(filter);
      return;
    }
    auto* self = static_cast<GtkBackend*>(p);
    if (!filter) {
      std::fprintf(stderr, "оболочка: фильтр загрузок не собран: %s\n", error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    self->block_all_.filter = filter;
    for (GtkWindowImpl* w : std::exchange(self->block_all_.waiting, {})) w->add_block_filter(filter);
  }

  static gboolean on_wake(gpointer self) {
    static_cast<GtkBackend*>(self)->setup_.drain();
    return G_SOURCE_REMOVE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer p) {
    auto* self = static_cast<GtkBackend*>(p);
    PageResponse r = self->setup_.serve(webkit_uri_scheme_request_get_uri(request));
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  BackendSetup setup_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentFilterStore* filter_store_ = nullptr;
  GCancellable* cancel_ = g_cancellable_new();
  ThemeSettings themes_;
  BlockAllFilter block_all_;
  OwnPageViews own_views_;
  bool quit_early_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace twk::shell
