#pragma once
// Remote control of the pages through WebKitGTK's WebDriver, for end-to-end
// tests. The GTK backend calls these three functions. The program links the
// inert versions (automation_off.cpp, part of twk_shell); only a test build
// links the working ones (automation.cpp, the object library
// twk_shell_automation), which take effect when that build is started with
// the argument the driver passes. The program never allows automation.
#include <webkit2/webkit2.h>

#include <string>

namespace twk::shell::gtk_automation {

// Once, right after the web context exists.
void prepare(WebKitWebContext* context);
// Whether new web views are made as controlled by automation (a
// construct-only property of the view).
bool controls_views();
// Every web view the backend made, with its window's label.
void view_created(WebKitWebView* view, const std::string& window_label);

}  // namespace twk::shell::gtk_automation
