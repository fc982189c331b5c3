#include "shell/gtk/gtk_web_view.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "shell/gtk/automation.h"

namespace twk::shell::gtk {

namespace {

// Every per-window setting of a web view, in one place.
void apply_settings(WebKitWebView* view, const WindowSpec& window_spec, bool own_page) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, window_spec.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The program's own pages copy and paste through the async clipboard
  // API (a secure context on the own scheme); remote pages keep the
  // browser's rules (writes after a user gesture, reads refused).
  webkit_settings_set_javascript_can_access_clipboard(settings, own_page);
  // A view under the WebDriver keeps the compositor: the driver's
  // screenshot waits for the view's next presentation update, and a page
  // painted without the compositor sends one only when it paints again, so
  // the screenshot of a page at rest never came. Only an opaque window
  // made hidden goes without it (see WindowSpec::composited).
  if (!window_spec.composited && !window_spec.transparent && !window_spec.visible &&
      !gtk_automation::controls_views())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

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

// The length of a string value in UTF-16 units, read without copying it.
std::optional<double> string_length(JSCValue* v) {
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

bool keep_menu_item(WebKitContextMenuAction action, bool devtools) {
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

gboolean decide(WebKitPolicyDecision* decision, bool allow) {
  if (allow) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

WebView::WebView(WebViews& views, WindowHost& host, const WindowSpec& window_spec, bool own_page,
                 const std::string& script)
    : views_(views),
      host_(host),
      policy_(host, views.filters, own_page),
      zoom_hotkeys_(window_spec.zoom_hotkeys),
      devtools_(window_spec.devtools) {
  ucm_ = webkit_user_content_manager_new();
  if (!script.empty()) {
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, us);
    webkit_user_script_unref(us);
    g_signal_connect(ucm_, "script-message-received::twk", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm_, "twk");
  }
  // Each view keeps its own content manager (its bridge script names its
  // window) and settings; only the process is shared.
  // (A related view brings its context along: the two exclude each other.)
  if (WebKitWebView* related = own_page && !views_.own_pages.empty() ? *views_.own_pages.begin() : nullptr) {
    // (It also takes over the related view's automation and ephemerality.)
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm_,
                                         nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", views_.context, "user-content-manager",
                                         ucm_, "is-controlled-by-automation", gtk_automation::controls_views(),
                                         "is-ephemeral", !own_page, nullptr));
  }
  if (own_page) views_.own_pages.insert(view_);
  gtk_automation::view_created(view_, window_spec.label);
  apply_settings(view_, window_spec, own_page);

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_crashed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
}

void WebViews::appeared(const std::string& label) {
  auto [first, last] = waiting.equal_range(label);
  std::vector<WebView*> due;
  for (auto it = first; it != last; ++it) due.push_back(it->second);
  for (WebView* view : due) view->load_deferred();
}

void HeldLoad::hold(std::string url, std::chrono::milliseconds limit, void (*at_limit)(void*), void* data) {
  url_ = std::move(url);
  at_limit_ = at_limit;
  data_ = data;
  if (timer_) return;
  timer_ = g_timeout_add(static_cast<guint>(limit.count()), +[](gpointer p) -> gboolean {
    auto* self = static_cast<HeldLoad*>(p);
    self->timer_ = 0;  // this source ends with the call
    self->at_limit_(self->data_);
    return G_SOURCE_REMOVE;
  }, this);
}

std::optional<std::string> HeldLoad::take() {
  if (timer_) g_source_remove(std::exchange(timer_, 0));
  return std::exchange(url_, std::nullopt);
}

WebView::~WebView() {
  stop_waiting();
  views_.own_pages.erase(view_);
  g_object_unref(ucm_);
}

void WebView::window_destroyed() {
  gone_ = true;
  stop_waiting();
  views_.own_pages.erase(view_);  // goes with its window
}

void WebView::load(const std::string& url) {
  if (!policy_.allow_load(url)) return;
  if (!loaded_ && url == kEmptyDocument) policy_.allow_empty_start();
  loaded_ = true;
  if (policy_.empty_start() && url != kEmptyDocument) {
    // Asked for while the empty start is still loading: it goes in after
    // that, so that every load event from then on is the page's own. A
    // start that never ends holds nothing up for long.
    after_start_.hold(url, kEmptyStartLimit, [](void* self) { static_cast<WebView*>(self)->end_empty_start(); }, this);
    return;
  }
  webkit_web_view_load_uri(view_, url.c_str());
}

// The empty start has loaded (or failed, or its process ended): what was
// asked for meanwhile loads now, under the rules of the moment.
void WebView::end_empty_start() {
  if (!policy_.empty_start()) return;
  policy_.empty_start_done();
  if (auto url = after_start_.take(); url && !gone_) load(*url);
}

void WebView::load_after(const std::string& url, const std::string& after, std::chrono::milliseconds limit) {
  stop_waiting();
  views_.waiting.emplace(after, this);
  deferred_.hold(url, limit, [](void* self) { static_cast<WebView*>(self)->load_deferred(); }, this);
}

void WebView::load_when_needed(const std::string& url) {
  stop_waiting();
  deferred_.hold(url);
}

void WebView::load_deferred() {
  auto url = deferred_.take();
  if (!url) return;
  stop_waiting();
  if (!gone_) load(*url);
}

void WebView::stop_waiting() {
  deferred_.drop();
  std::erase_if(views_.waiting, [this](const auto& entry) { return entry.second == this; });
}

void WebView::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebView::cut_off() {
  switch (policy_.cut_off_now([this] { add_block_filter(); })) {
    case CutOffStep::AlreadyCut:
      return;
    case CutOffStep::AddFilter:
      if (!gone_) webkit_web_view_stop_loading(view_);
      add_block_filter();
      return;
    case CutOffStep::EmptyView:
      if (!gone_) empty();
      return;
  }
}

// The filter goes into the view's own content manager, which outlives the
// view's web processes: a page the view shows later is blocked too.
void WebView::add_block_filter() {
  if (views_.block_all) webkit_user_content_manager_add_filter(ucm_, views_.block_all);
}

// Nothing of the page may run on while no filter blocks its loads. A remote
// page has a web process of its own: ending it ends the page at once, its
// scripts, timers and requests not yet sent included. The program's own
// pages share one process, so one of them is replaced by an empty document
// instead. Either way the view is hidden: the window shows its own
// background, not whatever a dead view would paint.
void WebView::empty() {
  webkit_web_view_stop_loading(view_);
  if (policy_.own_page()) webkit_web_view_load_uri(view_, "about:blank");
  else webkit_web_view_terminate_web_process(view_);
  gtk_widget_hide(widget());
}

void WebView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<WebView*>(p);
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

void WebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<WebView*>(p);
  const gchar* uri = webkit_web_view_get_uri(view);
  if (self->policy_.empty_start()) {
    // The empty start is no page: it brings no page events.
    if (event == WEBKIT_LOAD_FINISHED) self->end_empty_start();
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) self->host_.page_committed(uri ? uri : "");
  else if (event == WEBKIT_LOAD_FINISHED) self->host_.page_loaded(uri ? uri : "");
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer p) {
  auto* self = static_cast<WebView*>(p);
  LoadPolicy& policy = self->policy_;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return decide(decision, policy.allow_new_window());
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      return decide(decision, policy.allow_navigation(uri ? uri : ""));
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
      const bool viewable = webkit_response_policy_decision_is_mime_type_supported(r) &&
                            !is_attachment(webkit_response_policy_decision_get_response(r));
      return decide(decision, policy.allow_response(uri ? uri : "", viewable,
                                                    webkit_response_policy_decision_is_main_frame_main_resource(r)));
    }
    default:
      if (policy.cut_off()) return decide(decision, false);
      return FALSE;
  }
}

gboolean WebView::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer p) {
  auto* self = static_cast<WebView*>(p);
  const gchar* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) &&
      self->policy_.allow_clipboard(uri ? std::optional<std::string_view>(uri) : std::nullopt)) {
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
gboolean WebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer p) {
  auto* self = static_cast<WebView*>(p);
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

// Ctrl with plus, minus or 0 zooms the page where the window allows it.
gboolean WebView::on_key_press(GtkWidget*, GdkEventKey* e, gpointer p) {
  auto* self = static_cast<WebView*>(p);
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

void WebView::on_crashed(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer p) {
  // The page is gone: its channels and calls die with it, and nothing may
  // act with its rights until a new page commits.
  auto* self = static_cast<WebView*>(p);
  const bool was_page = !self->policy_.empty_start();
  const gchar* uri = webkit_web_view_get_uri(view);
  self->host_.page_committed("");
  self->end_empty_start();
  // A remote page whose process ended was not ended by the program (that
  // is a cut-off, which the program knows of): the program decides what the
  // window shows now.
  if (was_page && !self->gone_ && !self->policy_.own_page() && !self->policy_.cut_off())
    self->host_.page_failed(uri ? uri : "");
}

// A remote page's failed load never shows the engine's own error page (raw
// English words about sockets, in a window of the program): the view keeps
// what it showed, and the program is told, unless the load was only
// stopped (a newer load, the page's own stop, a refused navigation or
// response) or the window is cut off (the program did that). The program's
// own pages load from the program itself; their failures stay the engine's.
gboolean WebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) {
  auto* self = static_cast<WebView*>(p);
  if (self->policy_.own_page()) return FALSE;
  if (self->policy_.empty_start()) return TRUE;
  const bool stopped = error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                                 error->domain == WEBKIT_POLICY_ERROR);
  if (!stopped && !self->gone_ && !self->policy_.cut_off()) self->host_.page_failed(uri ? uri : "");
  return TRUE;
}

}  // namespace twk::shell::gtk
