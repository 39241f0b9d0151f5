#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/app_log.hpp"
#include "base/asset_scope.hpp"
#include "base/callback_guard.hpp"
#include "base/main_thread.hpp"
#include "commands/dispatcher.hpp"
#include "shell/bridge_script.hpp"
#include "shell/context_menu.hpp"
#include "shell/file_drop_target.hpp"
#include "shell/gtk_window_label.hpp"
#include "shell/local_file.hpp"
#include "shell/open_pattern.hpp"
#include "shell/uri_schemes.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork::shell {
namespace {

// Runs `work` on the main thread and returns its result (at once when called there).
template <typename F>
auto on_main(F&& work) -> std::invoke_result_t<F> {
  return call_on_main(std::forward<F>(work));
}

// How long a page may take to say whether it holds unsaved edits before its window closes
// without it: long enough for a busy page, short enough that a hung one never keeps the
// application from quitting.
constexpr guint kPageAnswerLimitMs = 3000;

// What the shell asks a page, through its bridge: whether it holds unsaved edits (at once), and
// then, when it does, whether the window may close (once the person has chosen).
constexpr const char* kUnsavedWorkScript =
    "window.__tamsorkBridge ? window.__tamsorkBridge.unsavedWork() : false";
constexpr const char* kConfirmCloseBody = "return window.__tamsorkBridge.confirmClose();";

// An answer to a close ask on its way back to the shell. The cancellable (a reference of its
// own) is cancelled once the ask or the shell is gone; the answer is then dropped.
struct CloseReply {
  GtkShell* shell;
  std::uint64_t id;
  GCancellable* cancellable;
};

// The boolean a page's script answered; false for anything else, and for a failure (logged).
bool script_answer(JSCValue* value, GError* error, const char* what) {
  if (error != nullptr) {
    app_log::warn(app_log::kApp, std::string(what) + ": " + error->message);
    return false;
  }
  return value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
}

std::string random_key() {
  std::string key = tamsork_db::new_uuid_v4() + tamsork_db::new_uuid_v4();
  key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
  return key;
}

}  // namespace

struct GtkShell::Callbacks {
  // Pages stay on the embedded front-end; addresses of the allowed kinds open in the
  // system's default application, everything else is refused.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    return guarded("Deciding on a navigation", TRUE, [&]() -> gboolean {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string address = uri != nullptr ? uri : "";
      bool own = address.rfind(std::string(kScheme) + "://", 0) == 0 || address == "about:blank";
      if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      if (!own && may_open_address(address)) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
          app_log::warn(app_log::kApp, std::string("Failed to open ") + address + ": " +
                                           (error != nullptr ? error->message : "unknown error"));
          g_clear_error(&error);
        }
      }
      return TRUE;
    });
  }

  // The web view's own context menu (a right click, Shift+F10, the Menu key) keeps only editing
  // and the clipboard, and shows nothing when none of them applies. The page's own menus are
  // its elements: a contextmenu event the page takes never reaches this signal.
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                               WebKitHitTestResult*, gpointer) {
    return guarded("Trimming the web view's context menu", TRUE,
                   [&]() -> gboolean { return trim_page_context_menu(menu) ? TRUE : FALSE; });
  }

  // The page or an automation session asked to close the view: its window goes with it.
  static void view_closed(WebKitWebView* view, gpointer) {
    guarded("Closing a view", [&] {
      GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
    });
  }

  // A person closing a window: the page is asked first, and the window goes once it agrees.
  static gboolean delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    return guarded("Asking a page before its window closes", FALSE, [&]() -> gboolean {
      static_cast<GtkShell*>(data)->request_close(label_of(G_OBJECT(widget)));
      return TRUE;
    });
  }

  static void unsaved_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CloseReply> reply(static_cast<CloseReply*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!g_cancellable_is_cancelled(reply->cancellable)) {
      guarded("Reading whether a page holds unsaved edits", [&] {
        const bool unsaved =
            script_answer(value, error, "A page did not say whether it holds unsaved edits");
        reply->shell->page_said_unsaved(reply->id, unsaved);
      });
    }
    g_object_unref(reply->cancellable);
    if (value != nullptr) g_object_unref(value);
    g_clear_error(&error);
  }

  static void close_chosen(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CloseReply> reply(static_cast<CloseReply*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!g_cancellable_is_cancelled(reply->cancellable)) {
      guarded("Reading whether a window may close", [&] {
        // A page that fails to answer keeps its window: its edits are still there to save.
        const bool proceed =
            script_answer(value, error, "A page did not say whether its window may close");
        reply->shell->close_decided(reply->id, proceed);
      });
    }
    g_object_unref(reply->cancellable);
    if (value != nullptr) g_object_unref(value);
    g_clear_error(&error);
  }

  static gboolean page_silent(gpointer data) {
    guarded("Closing past a page that does not answer", [&] {
      const auto* reply = static_cast<const CloseReply*>(data);
      GtkShell* shell = reply->shell;
      if (!shell->close_ask_ || shell->close_ask_->id != reply->id) return;
      shell->close_ask_->timer = 0;  // this source ends as it returns
      if (shell->saves_under_way_.count(shell->close_ask_->label) != 0) {
        // Busy with the person's save: it is waited for, and the page asked again after it.
        app_log::info(app_log::kApp, "Window " + shell->close_ask_->label +
                                         " is saving; closing waits for the save");
        return;
      }
      app_log::warn(app_log::kApp, "Window " + shell->close_ask_->label +
                                       " did not say in time whether it holds unsaved edits; "
                                       "closing it");
      shell->close_decided(reply->id, true);
    });
    return G_SOURCE_REMOVE;
  }

  static void window_destroyed(GtkWidget* widget, gpointer data) {
    guarded("Forgetting a destroyed window",
            [&] { static_cast<GtkShell*>(data)->window_destroyed(label_of(G_OBJECT(widget))); });
  }

  static void activate(GtkApplication*, gpointer data) {
    guarded("Activating the application", [&] { static_cast<GtkShell*>(data)->activate(); });
  }

  static void startup(GtkApplication*, gpointer data) {
    guarded("Starting the application", [&] { static_cast<GtkShell*>(data)->install_actions(); });
  }

  static void open(GtkApplication*, gpointer files, gint count, gchar*, gpointer data) {
    guarded("Opening handed-over folders", [&] {
      auto* shell = static_cast<GtkShell*>(data);
      shell->activate();
      std::vector<std::string> paths;
      auto** list = static_cast<GFile**>(files);
      for (gint i = 0; i < count; ++i) {
        gchar* path = g_file_get_path(list[i]);
        if (path != nullptr) paths.emplace_back(path);
        g_free(path);
      }
      if (shell->open_paths_) shell->open_paths_(paths);
    });
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    return guarded("Handing a view to automation", static_cast<WebKitWebView*>(nullptr),
                   [&] { return static_cast<GtkShell*>(data)->view_of("main"); });
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    guarded("Starting automation", [&] {
      WebKitApplicationInfo* info = webkit_application_info_new();
      webkit_application_info_set_name(info, "tamsork_app");
      webkit_application_info_set_version(info, 0, 7, 0);
      webkit_automation_session_set_application_info(session, info);
      webkit_application_info_unref(info);
      g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
    });
  }
};

GtkShell::GtkShell(ShellOptions options) : options_(options), bridge_key_(random_key()) {}

GtkShell::~GtkShell() {
  // Calls still being judged end first: each refers to this shell.
  if (message_reader_ != nullptr) g_thread_pool_free(message_reader_, FALSE, TRUE);
  drop_close_ask();
  if (menubar_ != nullptr) g_object_unref(menubar_);
  if (context_ != nullptr) g_object_unref(context_);
  if (app_ != nullptr) g_object_unref(app_);
}

int GtkShell::run(int argc, char** argv) {
  // A run driven by a WebDriver must not hand itself over to an instance already running.
  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  if (options_.automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new("com.tamsork.app", flags);
  g_signal_connect(app_, "activate", G_CALLBACK(Callbacks::activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(Callbacks::open), this);
  // Accelerators need the display, which GTK has only from start-up on.
  g_signal_connect(app_, "startup", G_CALLBACK(Callbacks::startup), this);

  if (options_.new_window) {
    GError* error = nullptr;
    if (g_application_register(G_APPLICATION(app_), nullptr, &error) &&
        g_application_get_is_remote(G_APPLICATION(app_))) {
      g_action_group_activate_action(G_ACTION_GROUP(app_), "new-window", nullptr);
      return 0;
    }
    g_clear_error(&error);
  }
  return g_application_run(G_APPLICATION(app_), argc, argv);
}

void GtkShell::quit() {
  // Whatever a page was being asked no longer matters.
  quit_queue_.clear();
  drop_close_ask();
  // Windows are destroyed, not asked to close: while a modal dialog holds its grab, GTK drops
  // the close request of every window outside it, and the dialog itself only hides on one.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) g_object_ref(item->data);
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_DIALOG(item->data)) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_object_unref(item->data);
  }
  g_list_free(toplevels);
  // The main window last: its end tears down watchers and agents only when it is alone.
  std::vector<std::string> labels;
  for (const auto& entry : windows_) {
    if (entry.first != "main") labels.push_back(entry.first);
  }
  labels.emplace_back("main");
  for (const auto& label : labels) {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_widget_destroy(it->second.window);
  }
  // A service started with no window would otherwise wait out its inactivity time.
  if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
}

void GtkShell::request_quit() {
  if (close_ask_) {
    // A window is being asked already: once it agrees, the quit goes on to the others.
    if (!close_ask_->quitting) {
      close_ask_->quitting = true;
      quit_queue_.clear();
      for (const auto& entry : windows_) {
        if (entry.first != close_ask_->label) quit_queue_.push_back(entry.first);
      }
    }
    return probe_close_ask();
  }
  quit_queue_.clear();
  for (const auto& entry : windows_) {
    if (entry.first != "main") quit_queue_.push_back(entry.first);
  }
  if (windows_.count("main") != 0) quit_queue_.emplace_back("main");
  ask_next_window_to_quit();
}

void GtkShell::request_close(const std::string& label) {
  // While a page is asked (its dialog may be up), further requests wait for its answer.
  if (close_ask_) return probe_close_ask();
  if (windows_.count(label) == 0) return;
  ask_to_close(label, false);
}

void GtkShell::probe_close_ask() {
  if (!close_ask_ || !close_ask_->person_choosing || close_ask_->timer != 0) return;
  WebKitWebView* view = view_of(close_ask_->label);
  if (view == nullptr) return;
  close_ask_->timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, kPageAnswerLimitMs, Callbacks::page_silent,
                         new CloseReply{this, close_ask_->id, nullptr},
                         [](gpointer data) { delete static_cast<CloseReply*>(data); });
  webkit_web_view_evaluate_javascript(
      view, kUnsavedWorkScript, -1, nullptr, nullptr, close_ask_->cancellable,
      Callbacks::unsaved_answered,
      new CloseReply{this, close_ask_->id, G_CANCELLABLE(g_object_ref(close_ask_->cancellable))});
}

void GtkShell::ask_next_window_to_quit() {
  while (!quit_queue_.empty()) {
    const std::string label = quit_queue_.front();
    quit_queue_.erase(quit_queue_.begin());
    if (windows_.count(label) != 0) return ask_to_close(label, true);
  }
  quit();
}

void GtkShell::ask_to_close(const std::string& label, bool quitting) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  WebKitWebView* view = it->second.view;
  if (view == nullptr) {
    // No page to hold edits.
    if (quitting) return ask_next_window_to_quit();
    return gtk_widget_destroy(it->second.window);
  }
  CloseAsk ask;
  ask.id = next_close_ask_++;
  ask.label = label;
  ask.quitting = quitting;
  ask.cancellable = g_cancellable_new();
  ask.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kPageAnswerLimitMs, Callbacks::page_silent,
                                 new CloseReply{this, ask.id, nullptr},
                                 [](gpointer data) { delete static_cast<CloseReply*>(data); });
  close_ask_ = ask;
  webkit_web_view_evaluate_javascript(
      view, kUnsavedWorkScript, -1, nullptr, nullptr, ask.cancellable, Callbacks::unsaved_answered,
      new CloseReply{this, ask.id, G_CANCELLABLE(g_object_ref(ask.cancellable))});
}

void GtkShell::page_said_unsaved(std::uint64_t id, bool unsaved) {
  if (!close_ask_ || close_ask_->id != id) return;
  if (close_ask_->person_choosing) {
    // The page answers while its dialog is up: it is alive, and the person still choosing.
    if (close_ask_->timer != 0) g_source_remove(close_ask_->timer);
    close_ask_->timer = 0;
    return;
  }
  if (!unsaved) return close_decided(id, true);
  auto it = windows_.find(close_ask_->label);
  if (it == windows_.end()) return close_decided(id, true);
  // From here on the person decides, however long that takes.
  close_ask_->person_choosing = true;
  if (close_ask_->timer != 0) {
    g_source_remove(close_ask_->timer);
    close_ask_->timer = 0;
  }
  gtk_window_present(GTK_WINDOW(it->second.window));
  webkit_web_view_call_async_javascript_function(
      it->second.view, kConfirmCloseBody, -1, nullptr, nullptr, nullptr, close_ask_->cancellable,
      Callbacks::close_chosen,
      new CloseReply{this, id, G_CANCELLABLE(g_object_ref(close_ask_->cancellable))});
}

void GtkShell::close_decided(std::uint64_t id, bool proceed) {
  if (!close_ask_ || close_ask_->id != id) return;
  const std::string label = close_ask_->label;
  const bool quitting = close_ask_->quitting;
  drop_close_ask();
  if (!proceed) {
    quit_queue_.clear();
    return;
  }
  if (quitting) return ask_next_window_to_quit();
  auto it = windows_.find(label);
  if (it != windows_.end()) gtk_widget_destroy(it->second.window);
}

void GtkShell::drop_close_ask() {
  if (!close_ask_) return;
  if (close_ask_->timer != 0) g_source_remove(close_ask_->timer);
  g_cancellable_cancel(close_ask_->cancellable);
  g_object_unref(close_ask_->cancellable);
  close_ask_.reset();
}

void GtkShell::save_began(const std::string& label) { ++saves_under_way_[label]; }

void GtkShell::save_ended(const std::string& label) {
  auto it = saves_under_way_.find(label);
  if (it == saves_under_way_.end()) return;
  if (--it->second > 0) return;
  saves_under_way_.erase(it);
  // A close waiting on the save: the page, free again, gets its full time to answer.
  if (close_ask_ && close_ask_->label == label && !close_ask_->person_choosing &&
      close_ask_->timer == 0) {
    close_ask_->timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kPageAnswerLimitMs, Callbacks::page_silent,
                           new CloseReply{this, close_ask_->id, nullptr},
                           [](gpointer data) { delete static_cast<CloseReply*>(data); });
  }
}

void GtkShell::activate() {
  if (set_up_) {
    if (GtkWindow* w = gtk_application_get_active_window(app_)) gtk_window_present(w);
    return;
  }
  set_up_ = true;
  build_menubar();
  try {
    file_scope_ = std::make_shared<const AssetScope>(
        std::vector<std::string>(std::begin(kFileFacilityScope), std::end(kFileFacilityScope)),
        tamsork_db::home_directory(), application_data_folder());
  } catch (const std::exception& e) {
    app_log::warn(app_log::kApp, std::string("No scope for the page's file facility: ") + e.what());
  }
  context_ = webkit_web_context_new();
  register_uri_schemes(context_, &asset_scope_);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The page's fetch() and XHR of scoped files are cross-origin requests: WebKit makes them
  // only to a scheme that takes part in CORS, and hands the page only answers that admit its
  // origin (answer_local_file). Images need neither.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Callbacks::automation_started),
                     this);
  }
  // The window of the built-in configuration exists before set-up runs.
  if (auto error = create_window_on_main({"main", "index.html", "Tamsork", 800, 600})) {
    app_log::error(app_log::kApp, "Failed to create the main window: " + *error);
    return;
  }
  if (setup_) setup_();
  if (options_.new_window && new_window_) new_window_();
}

std::optional<std::string> GtkShell::create_window(const WindowSpec& request) {
  return on_main([&] { return create_window_on_main(request); });
}

std::optional<std::string> GtkShell::create_window_on_main(const WindowSpec& request) {
  if (!is_valid_window_label(request.label)) {
    return "window label `" + request.label + "` is not alphanumeric with '-', '/', ':' or '_'";
  }
  if (windows_.count(request.label) != 0) {
    return "a window with label `" + request.label + "` already exists";
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_object_set_data_full(G_OBJECT(content), kLabelKey, g_strdup(request.label.c_str()), g_free);
  webkit_user_content_manager_register_script_message_handler(content, "tamsork");
  g_signal_connect(content, "script-message-received::tamsork", G_CALLBACK(on_script_message),
                   this);
  std::string script = bridge_script(bridge_key_);
  // The key goes into the app's own pages only: never into a nested frame, nor into any other
  // document the view might come to show.
  static const gchar* const own_pages[] = {"tamsork://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  const bool automated = options_.automation && request.label == "main";
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), this);
  g_signal_connect(view, "close", G_CALLBACK(Callbacks::view_closed), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(Callbacks::context_menu), this);
  attach_file_drop_target(this, view, request.label);

  GtkWidget* window = gtk_application_window_new(app_);
  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(request.label.c_str()), g_free);
  gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(request.width),
                              static_cast<int>(request.height));
  if (request.label != "main") gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(Callbacks::delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::window_destroyed), this);
  windows_[request.label] = {window, view};

  std::string route = request.route;
  if (route.empty() || route[0] != '/') route = "/" + route;
  webkit_web_view_load_uri(view, (std::string(kOrigin) + route).c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  rebuild_window_menu();
  return std::nullopt;
}

void GtkShell::window_destroyed(const std::string& label) {
  windows_.erase(label);
  rebuild_window_menu();
  // A window that goes while its page is asked needs no answer; a quit goes on without it.
  if (close_ask_ && close_ask_->label == label) close_decided(close_ask_->id, true);
  if (label == "main" && main_destroyed_) main_destroyed_();
}

bool GtkShell::has_window(const std::string& label) {
  return on_main([&] { return windows_.count(label) != 0; });
}

void GtkShell::restore_window(const std::string& label) {
  on_main([&] {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_window_deiconify(GTK_WINDOW(it->second.window));
  });
}

std::optional<std::string> GtkShell::focus_window(const std::string& label) {
  return on_main([&]() -> std::optional<std::string> {
    auto it = windows_.find(label);
    if (it == windows_.end()) return "window not found";
    gtk_window_present(GTK_WINDOW(it->second.window));
    return std::nullopt;
  });
}

std::optional<std::string> GtkShell::close_window(const std::string& label) {
  return on_main([&]() -> std::optional<std::string> {
    auto it = windows_.find(label);
    if (it == windows_.end()) return "window not found";
    gtk_window_close(GTK_WINDOW(it->second.window));
    return std::nullopt;
  });
}

std::vector<std::string> GtkShell::window_labels() {
  return on_main([&] {
    std::vector<std::string> labels;
    for (const auto& entry : windows_) labels.push_back(entry.first);
    return labels;
  });
}

WebKitWebView* GtkShell::view_of(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.view;
}

void GtkShell::evaluate(const std::string& label, const std::string& script) {
  WebKitWebView* view = view_of(label);
  if (view == nullptr) return;  // the window closed before its reply arrived
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkShell::emit(const std::string& name, const std::string& payload_json) {
  std::string script = event_script(name, payload_json);
  run_on_main([this, script] {
    for (const auto& entry : windows_) evaluate(entry.first, script);
  });
}

}  // namespace tamsork::shell
