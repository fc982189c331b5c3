#pragma once
// One window's web view: how it is made (process, user content, settings),
// what it may load (the shell core's LoadPolicy, asked at every decision the
// view offers), the page's messages and its cut-off.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "shell/core/backend.h"
#include "shell/core/load_policy.h"

namespace twk::shell::gtk {

// What every web view of one backend shares.
struct WebViews {
  WebKitWebContext* context = nullptr;
  // The block-all content filter, once compiled, and the windows cut off.
  WebKitUserContentFilter* block_all = nullptr;
  ContentFilterBook filters;
  // The live views of the program's own pages. They share one web process:
  // a new one is made related to any of them. The pages are one origin and
  // trust each other already (one shared store, storage events between
  // windows); remote pages never join (each has its own process).
  std::set<WebKitWebView*> own_pages;
  // Views whose page waits for a window to appear, by that window's label.
  std::multimap<std::string, class WebView*> waiting;

  // The window `label` appeared: the pages that waited for it load now.
  void appeared(const std::string& label);
};

// A page load held back until something happens, or at the latest until a
// time limit: the address and the limit's timer. The limit runs from the
// first hold after the last take (a later hold only replaces the address);
// when it passes, `at_limit` runs once. Main thread.
class HeldLoad {
 public:
  HeldLoad() = default;
  ~HeldLoad() { drop(); }
  HeldLoad(const HeldLoad&) = delete;
  HeldLoad& operator=(const HeldLoad&) = delete;

  void hold(std::string url, std::chrono::milliseconds limit, void (*at_limit)(void* data), void* data);
  // Held until taken, with no time limit.
  void hold(std::string url) {
    drop();
    url_ = std::move(url);
  }
  // The held address, if any; the hold ends and its timer with it.
  std::optional<std::string> take();
  void drop() { (void)take(); }

 private:
  std::optional<std::string> url_;
  guint timer_ = 0;
  void (*at_limit_)(void*) = nullptr;
  void* data_ = nullptr;
};

class WebView {
 public:
  // `own_page`: the view shows the program's own pages (persistent, shared
  // website data); otherwise a remote page, whose website data lives in
  // memory and only for this view. `script`: the bridge, empty for none.
  WebView(WebViews& views, WindowHost& host, const WindowSpec& window_spec, bool own_page, const std::string& script);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }

  // The first load of kEmptyDocument is the window's empty start (see
  // WindowSpec::url); a load asked for during it follows once it is in.
  void load(const std::string& url);
  // Loads `url` once the window `after` appears (WebViews::appeared), at
  // the latest after `limit`.
  void load_after(const std::string& url, const std::string& after, std::chrono::milliseconds limit);
  // Holds the page back with no time limit, until load_deferred.
  void load_when_needed(const std::string& url);
  // Loads the page load_after holds back now, if one waits.
  void load_deferred();
  void run_script(const std::string& script);
  // Cuts the page off for good (WindowImpl::block_loads).
  void cut_off();
  // The window holding the view is gone, and the view with it.
  void window_destroyed();

 private:
  void add_block_filter();
  void empty();
  void end_empty_start();

  // How long a load waits for the empty start at most.
  static constexpr std::chrono::milliseconds kEmptyStartLimit{10000};
  void stop_waiting();

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer p);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer p);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer p);
  static void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p);

  WebViews& views_;
  WindowHost& host_;
  LoadPolicy policy_;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebView* view_ = nullptr;
  const bool zoom_hotkeys_;
  const bool devtools_;
  bool gone_ = false;  // destroyed with its window
  bool loaded_ = false;  // the view was asked to load something
  HeldLoad after_start_;  // asked for during the empty start
  HeldLoad deferred_;     // load_after's page, not loaded yet
};

}  // namespace twk::shell::gtk
