#pragma once

// Files dragged onto a window from outside: the shell takes them from WebKit and tells the page
// through its drag events (file_drop.hpp).

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tamsork::shell {

class GtkShell;

// Connects the drop handling of the window `label` to its view, for the view's lifetime; the
// events go to that window's page through `shell`.
void attach_file_drop_target(GtkShell* shell, WebKitWebView* view, const std::string& label);

}  // namespace tamsork::shell
