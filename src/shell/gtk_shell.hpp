#pragma once

// The application's shell on GTK 3 and WebKitGTK: one GtkApplication, windows by label, each
// a web view showing the embedded front-end through the `tamsork://` scheme, the bridge that
// carries the page's commands to the dispatcher and replies and events back, and the menu bar.
// Every GTK call happens on the main thread.

#include <cstdint>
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
typedef struct _GCancellable GCancellable;
typedef struct _GThreadPool GThreadPool;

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
  // the event loop, also when no window was ever opened. A stop signal comes here.
  void quit();
  // Main thread only: the Quit item and its shortcut. Asks each window's page in turn whether
  // it may close (a page with unsaved edits asks the person: save, discard or stay) and quits
  // once all have agreed; a window that stays ends the quit there.
  void request_quit();
  // Main thread only: a person closing a window (its close button, Close Window and its
  // shortcut): the window goes once its page agrees, as for request_quit.
  void request_close(const std::string& label);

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
  // Main thread only: a save of a window's page, or a call of it not yet judged (which may be
  // one), is on its way (begun) or done (ended). While one is, a page too busy to say whether
  // it may close is waited for: it is finishing the person's save, not hung.
  void save_began(const std::string& label);
  void save_ended(const std::string& label);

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
  // A page's call: judged on the reader's thread (judge_message), then, back on the main
  // thread, handed to the dispatcher (a command) or answered by the shell (a request of the
  // page's file facility), or answered as malformed (handle_verdict).
  struct MessageJob;
  void read_message(const std::string& label, PageMessage message);
  static void judge_message(MessageJob* job);
  void handle_verdict(const std::string& label, PageMessageVerdict verdict);
  void handle_file_request(const std::string& label, const FileMessage& message);
  // Answers a malformed call with an error when it has an id, and logs it.
  void refuse_message(const std::string& label, std::optional<long long> id,
                      const std::string& reason);
  void window_destroyed(const std::string& label);
  void activate();

  // One page asked whether its window may close. A page that does not say within
  // kPageAnswerLimitMs whether it holds unsaved edits (hung, or still loading) is not waited
  // for; once it has said so, the person's choice is, while the page goes on answering: a
  // repeated close or quit asks again, and a page silent then is not waited for either.
  struct CloseAsk {
    std::uint64_t id = 0;
    std::string label;
    bool quitting = false;  // on to the next window of quit_queue_, then quit
    bool person_choosing = false;
    GCancellable* cancellable = nullptr;
    unsigned int timer = 0;
  };
  void ask_to_close(const std::string& label, bool quitting);
  void ask_next_window_to_quit();
  // A repeated request while the person chooses: is the page still there?
  void probe_close_ask();
  // The page's first answer: whether it holds unsaved edits.
  void page_said_unsaved(std::uint64_t id, bool unsaved);
  // The page's last answer: whether the window may close.
  void close_decided(std::uint64_t id, bool proceed);
  // Forgets the ask under way, if any; its late answers are ignored.
  void drop_close_ask();

  std::optional<CloseAsk> close_ask_;
  std::vector<std::string> quit_queue_;
  std::uint64_t next_close_ask_ = 1;
  // Saves on their way, by window label.
  std::map<std::string, int> saves_under_way_;
  // The one thread that judges the pages' calls, in order; made with the first call.
  GThreadPool* message_reader_ = nullptr;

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
