// The GTK3 + WebKitGTK 4.1 backend: one GtkWindow holding one WebKitWebView
// per shell window, the own pages served from a custom URI scheme.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>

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

Theme settings_theme() {
  GtkSettings* s = gtk_settings_get_default();
  gchar* name = nullptr;
  gboolean prefer_dark = FALSE;
  if (s) g_object_get(s, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  std::string n = name ? name : "";
  g_free(name);
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefer_dark || n.find("dark") != std::string::npos ? Theme::Dark : Theme::Light;
}

class GtkWindowImpl final : public WindowImpl {
 public:
  GtkWindowImpl(WebKitWebContext* context, const WindowSpec& window_spec, const std::string& script, WindowHost& host)
      : host_(host), theme_(window_spec.theme), zoom_hotkeys_(window_spec.zoom_hotkeys), focus_on_show_(window_spec.focused) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (!script.empty()) {
      WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);
      g_signal_connect(ucm, "script-message-received::twk", G_CALLBACK(on_message), this);
      webkit_user_content_manager_register_script_message_handler(ucm, "twk");
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                         "is-controlled-by-automation", gtk_automation::controls_views(), nullptr));
    gtk_automation::view_created(view_, window_spec.label);
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, window_spec.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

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
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crashed), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    if (window_spec.maximized) gtk_window_maximize(window_);
    if (window_spec.fullscreen) gtk_window_fullscreen(window_);
    if (window_spec.visible) show(window_spec.focused);
  }

  ~GtkWindowImpl() override {
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  void run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void show(bool focus) override {
    if (focus && focus_on_show_) gtk_window_present(window_);
    else gtk_widget_show(GTK_WIDGET(window_));
  }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void focus() override { gtk_window_present(window_); }
  void minimize() override { gtk_window_iconify(window_); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  }
  void start_dragging() override {
    if (press_button_ == 0) return;
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), press_x_, press_y_, press_time_);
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
  Theme theme() const override { return theme_ ? *theme_ : settings_theme(); }
  void set_theme(std::optional<Theme> theme) override {
    theme_ = theme;
    // GTK3 knows one dark preference per process.
    if (GtkSettings* s = gtk_settings_get_default())
      g_object_set(s, "gtk-application-prefer-dark-theme", theme == Theme::Dark, nullptr);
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
    gtk_window_resize(window_, std::max(1, static_cast<int>(size.width) / s), std::max(1, static_cast<int>(size.height) / s));
  }
  void set_inner_size(LogicalSize size) override {
    gtk_window_resize(window_, std::max(1, static_cast<int>(std::lround(size.width))),
                      std::max(1, static_cast<int>(std::lround(size.height))));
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

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    gchar* text = jsc_value_to_string(v);
    std::string_view view(text);
    static_cast<GtkWindowImpl*>(self)->host_.page_message(view);
    explicit_bzero(text, view.size());  // may carry passwords
    g_free(text);
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->host_.close_requested();
    return TRUE;  // the core destroys the window when nobody objects
  }
  static void on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    if (self->destroyed_) return;
    self->destroyed_ = true;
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
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        // Frames are governed by the page's policy; a top-frame load that
        // the window does not allow is stopped at its response below.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        if (self->host_.allow_navigation(target)) return FALSE;
        auto u = Url::parse(target);
        if (u && (u->scheme == "http" || u->scheme == "https")) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
        const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
        if (self->host_.allow_navigation(uri ? uri : "")) return FALSE;
        std::fprintf(stderr, "оболочка: переход на %s запрещён\n", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      default:
        return FALSE;
    }
  }
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<GtkWindowImpl*>(p);
    self->press_button_ = e->button;
    self->press_x_ = static_cast<int>(e->x_root);
    self->press_y_ = static_cast<int>(e->y_root);
    self->press_time_ = e->time;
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
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  std::optional<Theme> theme_;
  bool zoom_hotkeys_;
  bool focus_on_show_;
  bool destroyed_ = false;
  bool iconified_ = false;
  PhysicalSize last_size_{};
  guint press_button_ = 0;
  int press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    if (context_) g_object_unref(context_);
  }

  expected<void, ShellError> init(BackendSetup setup) override {
    setup_ = std::move(setup);
    if (!gtk_init_check(nullptr, nullptr))
      return unexpected(ShellError{ErrorKind::Platform, "нет доступа к дисплею"});
    const auto& id = setup_.config->identity.identifier.empty() ? std::string("twk-shell") : setup_.config->identity.identifier;
    gchar* data = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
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
    return {};
  }

  void wake() override { g_idle_add(on_wake, this); }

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
    auto w = std::make_unique<GtkWindowImpl>(context_, window_spec, bridge_script, host);
    w->load(url);
    return std::unique_ptr<WindowImpl>(std::move(w));
  }

  Theme system_theme() override { return settings_theme(); }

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
  bool quit_early_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace twk::shell
