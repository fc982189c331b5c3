// The GTK3 + WebKitGTK 4.1 backend: one GtkWindow holding one WebKitWebView
// per shell window (gtk_window.cpp, gtk_web_view.cpp), the own pages served
// from a custom URI scheme. This file holds the backend proper: the web
// context and its data, the block-all filter's compilation, the main loop
// and its wake-ups, monitors.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/core/app.h"
#include "shell/core/backend.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/gtk_appearance.h"
#include "shell/gtk/gtk_web_view.h"
#include "shell/gtk/gtk_window.h"

namespace twk::shell {

namespace {

constexpr std::string_view kBlockAllRules = R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}}])";

// The filter's name in the store carries a digest of its rules: a program
// with other rules never loads what an older one stored.
constexpr std::uint32_t rules_digest(std::string_view text) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}
const std::string kBlockAllId = [] {
  char id[32];
  std::snprintf(id, sizeof id, "twk-block-all-%08x", rules_digest(kBlockAllRules));
  return std::string(id);
}();

// How long a quit waits for a filter compile still under way.
constexpr guint kFilterCompileWait = 2000;  // ms

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (filter_store_) g_object_unref(filter_store_);
    if (views_.block_all) webkit_user_content_filter_unref(views_.block_all);
    if (views_.context) g_object_unref(views_.context);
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
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(mgr);
    views_.context = context;
    g_object_unref(mgr);
    const std::string& scheme = setup_.config->scheme;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
    gtk_automation::prepare(context);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);

    // Ready from the start, so that cutting a window off later takes effect
    // at once (a window cut off before it is ready fails closed meanwhile):
    // the filter an earlier start compiled is loaded from the store, and only
    // compiled when the store has none (or none this WebKit reads).
    filter_store_ = webkit_user_content_filter_store_new(filters);
    g_free(filters);
    filter_pending_ = true;
    webkit_user_content_filter_store_load(filter_store_, kBlockAllId.c_str(), cancel_, on_filter_loaded, this);
    return {};
  }

  // Work for the main thread (command answers, events, posted jobs) runs at
  // the priority of input, above redraws: a plain idle source starves while
  // a busy spinner keeps the frame clock saturated on a loaded machine, and
  // the page would wait for its answers for as long as it keeps animating.
  void wake() override { g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, this, nullptr); }

  void run() override {
    if (!quit_early_) gtk_main();
    wait_for_filter();
  }

  void quit() override {
    if (gtk_main_level() > 0) gtk_main_quit();
    else quit_early_ = true;
  }

  expected<std::unique_ptr<WindowImpl>, ShellError> create_window(const WindowSpec& window_spec, const std::string& url,
                                                                  const std::string& bridge_script, WindowHost& host) override {
    const bool own_page = url.starts_with(setup_.config->scheme + "://");
    auto w = std::make_unique<gtk::GtkWindowImpl>(views_, themes_, own_page, window_spec, bridge_script, host);
    if (window_spec.load_when_needed) w->load_when_needed(url);
    else if (window_spec.load_after) w->load_after(url, *window_spec.load_after, window_spec.load_after_limit);
    else w->load(url);
    return std::unique_ptr<WindowImpl>(std::move(w));
  }

  Theme system_theme() override { return themes_.system_theme(); }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i)
      out.push_back(gtk::to_monitor(gdk_display_get_monitor(d, i)));
    return out;
  }
  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    return gtk::to_monitor(m);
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
    if (!LoadPolicy::allow_download(uri ? uri : "")) {
      g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                         webkit_download_cancel(d);
                         return TRUE;
                       }),
                       nullptr);
      webkit_download_cancel(download);
    }
  }

  // A load or compile that ended because the backend went (its cancellable
  // fired): frees what it gave, and the backend is not touched.
  static bool backend_gone(GError* error, WebKitUserContentFilter* filter) {
    if (!error || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    g_error_free(error);
    if (filter) webkit_user_content_filter_unref(filter);
    return true;
  }

  static void on_filter_loaded(GObject* store, GAsyncResult* result, gpointer p) {
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (backend_gone(error, filter)) return;
    auto* self = static_cast<GtkBackend*>(p);
    if (filter) {
      if (error) g_error_free(error);
      self->filter_pending_ = false;
      self->views_.block_all = filter;
      self->views_.filters.compiled();
      return;
    }
    // Not stored yet, or stored by a WebKit whose format this one does not
    // read: compiled and stored now.
    if (error) g_error_free(error);
    GBytes* rules = g_bytes_new_static(kBlockAllRules.data(), kBlockAllRules.size());
    webkit_user_content_filter_store_save(self->filter_store_, kBlockAllId.c_str(), rules, self->cancel_,
                                          on_filter_saved, self);
    g_bytes_unref(rules);
  }

  static void on_filter_saved(GObject* store, GAsyncResult* result, gpointer p) {
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (backend_gone(error, filter)) return;
    auto* self = static_cast<GtkBackend*>(p);
    self->filter_pending_ = false;
    if (!filter) {
      self->views_.filters.failed(error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    if (error) g_error_free(error);
    self->views_.block_all = filter;
    self->views_.filters.compiled();
  }

  // WebKit compiles into a temporary file and moves it into the store when
  // done: a process that ends meanwhile leaves that file behind in the
  // temporary folder. A quit before the filter is there (a first start that
  // ends at once) therefore waits for it, a bounded time.
  void wait_for_filter() {
    if (!filter_pending_) return;
    bool late = false;
    const guint limit = g_timeout_add(kFilterCompileWait, +[](gpointer late) -> gboolean {
      *static_cast<bool*>(late) = true;
      return G_SOURCE_REMOVE;
    }, &late);
    while (filter_pending_ && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(limit);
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
  WebKitUserContentFilterStore* filter_store_ = nullptr;
  GCancellable* cancel_ = g_cancellable_new();
  gtk::ThemeSettings themes_;
  gtk::WebViews views_;
  bool quit_early_ = false;
  bool filter_pending_ = false;  // the filter is being loaded from the store or compiled into it
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace twk::shell
