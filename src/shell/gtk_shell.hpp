#pragma once

// The application's shell on GTK 3 and WebKitGTK: one GtkApplication, windows by label, each
// a web view showing the embedded front-end through the `tamsork://` scheme, the bridge that
// carries the page's commands to the dispatcher and replies and events back, and the menu bar.
// Every GTK call happens on the main thread.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/window_host.hpp"
#include "shell/page_message.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;
typedef struct _GMenu GMenu;
typedef struct _GMenuModel GMenuModel;

namespace tamsork::commands {
class Dispatcher;
}

namespace tamsork::shell {

class AssetScope;

struct ShellOptions {
  // Started by a WebDriver: the main window's view is handed to the automation session.
  bool automation = false;
  // Asked for an extra main window (the desktop entry's "New Window" action).
  bool new_window = false;
};

class GtkShell final : public WindowHost, public EventSink {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Wiring, before run().
  void set_dispatcher(commands::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  void set_asset_scope(std::shared_ptr<AssetScope> scope) { asset_scope_ = std::move(scope); }
  // Called once, on the main thread, after the main window exists.
  void on_setup(std::function<void()> setup) { setup_ = std::move(setup); }
  // Called on the main thread when the window "main" has been destroyed.
  void on_main_window_destroyed(std::function<void()> handler) {
    main_destroyed_ = std::move(handler);
  }
  // Folders handed over by the system (command line or another launch).
  void on_open_paths(std::function<void(const std::vector<std::string>&)> handler) {
    open_paths_ = std::move(handler);
  }
  // The "New Window" action of the desktop entry and of the application menu.
  void on_new_window(std::function<void()> handler) { new_window_ = std::move(handler); }

  // Runs the application until its last window has gone, or it is told to quit; returns the
  // exit status.
  int run(int argc, char** argv);
  // Main thread only: ends the application at once, whatever is open: dialogs, then the
  // secondary windows, then the main window (whose end tears down watchers and agents), then
  // the event loop, also when no window was ever opened.
  void quit();

  GtkApplication* application() const { return app_; }
  // The menu bar, so set-up can find its "Window" submenu.
  GMenuModel* menubar() const;
  // Installs the application menu that a desktop shows for the application's icon.
  void set_application_menu(GMenuModel* menu);

  // WindowHost
  std::optional<std::string> create_window(const WindowSpec& request) override;
  bool has_window(const std::string& label) override;
  void restore_window(const std::string& label) override;
  std::optional<std::string> focus_window(const std::string& label) override;
  std::optional<std::string> close_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;

  // EventSink: to the page of every window.
  void emit(const std::string& name, const std::string& payload_json) override;

  // Main thread only: the web view of a window, or null.
  WebKitWebView* view_of(const std::string& label) const;
  // Main thread only: evaluates a script in a window's page.
  void evaluate(const std::string& label, const std::string& script);

 private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  struct Callbacks;
  friend struct Callbacks;

  std::optional<std::string> create_window_on_main(const WindowSpec& request);
  void build_menubar();
  void rebuild_window_menu();
  void install_actions();
  // The bridge's message handler of every view (page_bridge.cpp).
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                void* shell);
  // A page's call: judged, then handed to the dispatcher (a command) or answered by the shell
  // (a request of the page's file facility), or answered as malformed.
  void handle_message(const std::string& label, PageMessage message);
  void handle_file_request(const std::string& label, const FileMessage& message);
  // Answers a malformed call with an error when it has an id, and logs it.
  void refuse_message(const std::string& label, std::optional<long long> id,
                      const std::string& reason);
  void window_destroyed(const std::string& label);
  void activate();

  ShellOptions options_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GMenu* menubar_ = nullptr;
  GMenu* window_list_ = nullptr;
  std::map<std::string, Window> windows_;
  std::string bridge_key_;
  bool set_up_ = false;
  commands::Dispatcher* dispatcher_ = nullptr;
  std::shared_ptr<AssetScope> asset_scope_;
  // The page's file facility's, fixed when the application starts; null when the home folder
  // is unknown.
  std::shared_ptr<const AssetScope> file_scope_;
  std::function<void()> setup_;
  std::function<void()> main_destroyed_;
  std::function<void(const std::vector<std::string>&)> open_paths_;
  std::function<void()> new_window_;
};

}  // namespace tamsork::shell
