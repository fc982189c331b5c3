// The program's side of the automation hooks: nothing is ever allowed. A test
// build links automation.cpp instead; both define the same functions, so
// this file must hold nothing else.
#include "shell/gtk/automation.h"

namespace twk::shell::gtk_automation {

void prepare(WebKitWebContext*) {}
bool controls_views() { return false; }
void view_created(WebKitWebView*, const std::string&) {}

}  // namespace twk::shell::gtk_automation
