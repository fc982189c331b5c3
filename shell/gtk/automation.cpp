// The test build's automation hooks. Started with "--automation" (what the
// end-to-end tests pass through WebKitWebDriver), the program lets a
// WebDriver session drive its real windows: the context allows automation,
// every view is made as controlled by automation, the session's first
// browsing context is the main window's view, and a view the session closes
// takes its window with it. Without the argument nothing changes.
#include <fstream>
#include <map>
#include <string>

#include "shell/gtk/automation.h"

namespace twk::shell::gtk_automation {
namespace {

bool started_for_automation() {
  static const bool on = [] {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    std::getline(cmdline, arg, '\0');  // the program itself
    while (std::getline(cmdline, arg, '\0'))
      if (arg == "--automation") return true;
    return false;
  }();
  return on;
}

// Live views by window label; a destroyed view leaves the map.
std::map<std::string, WebKitWebView*>& views() {
  static std::map<std::string, WebKitWebView*> v;
  return v;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  // The session asks once for its first browsing context: the main window.
  // Windows the program opens later join the session by themselves; the
  // driver cannot open windows of its own here.
  static bool given = false;
  if (given) return nullptr;
  auto it = views().find("main");
  if (it == views().end()) return nullptr;
  given = true;
  return it->second;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tarnwick-desktop");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

void on_view_close(WebKitWebView* view, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
}

void on_view_destroy(GtkWidget* widget, gpointer) {
  for (auto it = views().begin(); it != views().end(); ++it) {
    if (GTK_WIDGET(it->second) == widget) {
      views().erase(it);
      return;
    }
  }
}

}  // namespace

void prepare(WebKitWebContext* context) {
  if (!started_for_automation()) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

bool controls_views() { return started_for_automation(); }

void view_created(WebKitWebView* view, const std::string& window_label) {
  if (!started_for_automation()) return;
  views()[window_label] = view;
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), nullptr);
}

}  // namespace twk::shell::gtk_automation
