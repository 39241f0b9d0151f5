#include "shell/gtk_shell.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

#include "commands/dispatcher.hpp"
#include "main/app_log.hpp"
#include "shell/asset_scope.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/callback_guard.hpp"
#include "shell/file_drop.hpp"
#include "shell/local_file.hpp"
#include "shell/main_thread.hpp"
#include "shell/open_pattern.hpp"
#include "tamsork_db/json_depth.hpp"
#include "tamsork_db/lib.hpp"
#include "tamsork_db/uuid.hpp"

namespace tamsork::shell {
namespace {

constexpr const char* kScheme = "tamsork";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kOrigin = "tamsork://localhost";
constexpr const char* kLabelKey = "tamsork-window-label";

// Page messages larger than this are refused unread: the bridge is for commands, and a page
// gone wrong must not make the application build a value of any size.
constexpr std::size_t kMaxPageMessageBytes = 64u << 20;

// Runs `work` on the main thread and returns its result (at once when called there).
template <typename F>
auto on_main(F&& work) -> std::invoke_result_t<F> {
  return call_on_main(std::forward<F>(work));
}

std::string label_of(GObject* object) {
  const char* label = static_cast<const char*>(g_object_get_data(object, kLabelKey));
  return label != nullptr ? label : "";
}

// Sends one reply of a page's call back to the window that made it.
class PageReply final : public commands::ReplyTarget {
 public:
  PageReply(GtkShell* shell, std::string label, long long id)
      : shell_(shell), label_(std::move(label)), id_(id) {}
  void send(commands::CommandReply reply) override {
    // Invalid UTF-8 cannot reach the page: a text that carries some is sent with U+FFFD.
    std::string script = reply_script(
        id_, reply.ok, reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    GtkShell* shell = shell_;
    std::string label = label_;
    run_on_main([shell, label, script] { shell->evaluate(label, script); });
  }

 private:
  GtkShell* shell_;
  std::string label_;
  long long id_;
};

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", what.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The policy of every page the app shows, built once from the embedded scripts' hashes.
const std::string& page_policy() {
  static const std::string policy = content_security_policy(embedded_script_hashes());
  return policy;
}

// `policy`, when given, is sent as the answer's Content-Security-Policy header.
void finish_with(WebKitURISchemeRequest* request, std::string body, const std::string& content_type,
                 const std::string* policy = nullptr) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  if (policy != nullptr) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string random_key() {
  std::string key = tamsork_db::new_uuid_v4() + tamsork_db::new_uuid_v4();
  key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
  return key;
}

// A local file being opened for the asset protocol on a worker of GLib's task pool.
struct LocalFileJob {
  std::shared_ptr<AssetScope> scope;
  std::filesystem::path path;
  WebKitURISchemeRequest* request = nullptr;  // a reference of its own
  std::variant<LocalFile, std::string> outcome = std::string("not opened");

  ~LocalFileJob() {
    // The last owner may be a worker when the main loop has stopped; the request then goes
    // unanswered with the application.
    if (request != nullptr) g_object_unref(request);
  }
};

// True when a page message carries this launch's key. Every frame of a view reaches the message
// handler, whatever its origin (a sandboxed frame included); only the app's own page, where the
// key is put, can make a call.
bool carries_key(JSCValue* message, const std::string& key) {
  if (!jsc_value_is_object(message)) return false;
  JSCValue* value = jsc_value_object_get_property(message, "key");
  bool same = false;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    same = text != nullptr && key == text;
    g_free(text);
  }
  g_object_unref(value);
  return same;
}

// A message that cannot be the bridge's is logged and never answered: answering its `id` would
// settle a call the page itself is waiting on.
void drop_message(const std::string& label, const std::string& reason) {
  app_log::warn(app_log::kApp, "Refused a message of window " + label + ": " + reason);
}

// The number carried as a page message's `id`, when it is one the bridge could have made.
std::optional<long long> message_id(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  JSCValue* id = jsc_value_object_get_property(message, "id");
  std::optional<long long> out;
  if (jsc_value_is_number(id)) {
    const double number = jsc_value_to_double(id);
    constexpr double kLargestExact = 9007199254740991.0;  // 2^53 - 1
    if (std::isfinite(number) && std::trunc(number) == number &&
        std::fabs(number) <= kLargestExact) {
      out = static_cast<long long>(number);
    }
  }
  g_object_unref(id);
  return out;
}

// A file request of the page's fs facility, answered on a worker of GLib's task pool.
struct PageFileJob {
  std::shared_ptr<const AssetScope> scope;
  PageFileRequest request;
  std::string path;
  std::shared_ptr<commands::ReplyTarget> reply;
};

void answer_page_file_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<PageFileJob*>(data);
  guarded("Answering a file request", [&] {
    commands::CommandReply reply{false, "Path not allowed: " + job->path};
    if (job->scope) {
      PageFileAnswer answer = answer_page_file(*job->scope, job->request, job->path);
      reply = {answer.ok, std::move(answer.value)};
    }
    job->reply->send(std::move(reply));
  });
  g_task_return_boolean(task, TRUE);  // no one waits on it; GLib wants every task to return
}

// Files dragged onto a window from outside are the shell's: the page hears of them through the
// drag events, and WebKit, which would open a dropped file in place of the page, never sees
// them. Every other drag (the page's own drag and drop, text, links) is left to WebKit. GTK 3
// tells of a drop with "drag-leave" first, so a leave is reported only once it is clear no drop
// followed it.
class FileDropTarget {
 public:
  FileDropTarget(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;
  ~FileDropTarget() {
    if (leave_source_ != 0) g_source_remove(leave_source_);
  }

  // Connected before WebKit's class handlers, which run last.
  static void attach(GtkShell* shell, WebKitWebView* view, const std::string& label) {
    auto* target = new FileDropTarget(shell, label);
    g_object_set_data_full(G_OBJECT(view), "tamsork-file-drop", target,
                           [](gpointer data) { delete static_cast<FileDropTarget*>(data); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), target);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), target);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), target);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), target);
  }

 private:
  enum class Kind {
    none,    // no drag over the view
    asking,  // the drag offers a URI list, which has been asked for
    files,   // the shell's: the list names local files
    webkit,  // WebKit's
  };

  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) {
    return guarded("Following a drag", FALSE, [&]() -> gboolean {
      return static_cast<FileDropTarget*>(data)->motion(widget, context, x, y, time);
    });
  }
  static gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                          gpointer data) {
    return guarded("Taking a drop", FALSE, [&]() -> gboolean {
      return static_cast<FileDropTarget*>(data)->drop(context, x, y, time);
    });
  }
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                      GtkSelectionData* selection, guint, guint time, gpointer data) {
    guarded("Reading a dragged URI list", [&] {
      static_cast<FileDropTarget*>(data)->received(widget, context, selection, time);
    });
  }
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    guarded("Ending a drag", [&] { static_cast<FileDropTarget*>(data)->leave(widget, context); });
  }
  static gboolean on_leave_settled(gpointer data) {
    guarded("Ending a drag", [&] { static_cast<FileDropTarget*>(data)->leave_settled(); });
    return G_SOURCE_REMOVE;
  }

  static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

  static bool offers_uri_list(GdkDragContext* context) {
    for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
      if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) return true;
    }
    return false;
  }

  static GdkDragAction file_action(GdkDragContext* context) {
    const GdkDragAction offered = gdk_drag_context_get_actions(context);
    return (offered & GDK_ACTION_COPY) != 0 ? GDK_ACTION_COPY
                                            : gdk_drag_context_get_suggested_action(context);
  }

  gboolean motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
    if (kind_ == Kind::none || context != context_) {
      begin(widget, context, time);
    } else if (leave_source_ != 0) {
      // Back over the view before the leave was told: it was never left.
      g_source_remove(leave_source_);
      leave_source_ = 0;
    }
    x_ = x;
    y_ = y;
    switch (kind_) {
      case Kind::webkit:
      case Kind::none:
        return FALSE;
      case Kind::asking:
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
      case Kind::files:
        emit(kDragOverEvent, drag_over_payload(x, y));
        gdk_drag_status(context, file_action(context), time);
        return TRUE;
    }
    return FALSE;
  }

  void begin(GtkWidget* widget, GdkDragContext* context, guint time) {
    if (leave_source_ != 0) {
      // The previous drag left; say so before this one enters.
      g_source_remove(leave_source_);
      leave_settled();
    }
    reset();
    context_ = context;
    // A drag that starts in this application (the page's own drag and drop) is never files.
    if (gtk_drag_get_source_widget(context) != nullptr || !offers_uri_list(context)) {
      kind_ = Kind::webkit;
      return;
    }
    kind_ = Kind::asking;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }

  void received(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection,
                guint time) {
    // WebKit asks for the data of the drags that are its own.
    if (kind_ != Kind::asking || context != context_) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    std::vector<std::string> paths;
    if (length > 0 && bytes != nullptr) {
      paths = file_paths_from_uri_list(
          std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    if (paths.empty()) {
      // Not files after all. WebKit takes the drag from its next motion on; one already dropped
      // cannot be handed back.
      if (drop_waiting_) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        reset();
      } else {
        kind_ = Kind::webkit;
      }
      return;
    }
    kind_ = Kind::files;
    paths_ = std::move(paths);
    emit(kDragEnterEvent, drag_paths_payload(paths_, x_, y_));
    if (drop_waiting_) return finish_drop(context, time);
    gdk_drag_status(context, file_action(context), time);
  }

  gboolean drop(GdkDragContext* context, gint x, gint y, guint time) {
    if (context != context_ || (kind_ != Kind::asking && kind_ != Kind::files)) return FALSE;
    if (leave_source_ != 0) {
      g_source_remove(leave_source_);
      leave_source_ = 0;
    }
    x_ = x;
    y_ = y;
    if (kind_ == Kind::asking) {
      drop_waiting_ = true;  // finished when the list arrives
      return TRUE;
    }
    finish_drop(context, time);
    return TRUE;
  }

  void finish_drop(GdkDragContext* context, guint time) {
    emit(kDragDropEvent, drag_paths_payload(paths_, x_, y_));
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset();
  }

  void leave(GtkWidget* widget, GdkDragContext* context) {
    if (context != context_) return;
    if (kind_ == Kind::webkit) return reset();
    if (kind_ == Kind::none) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (leave_source_ == 0) leave_source_ = g_idle_add(on_leave_settled, this);
  }

  void leave_settled() {
    leave_source_ = 0;
    if (drop_waiting_) return;  // the drop is answered when its list arrives
    if (kind_ == Kind::files) emit(kDragLeaveEvent, drag_leave_payload());
    reset();
  }

  void reset() {
    kind_ = Kind::none;
    context_ = nullptr;
    paths_.clear();
    drop_waiting_ = false;
  }

  void emit(const char* name, const std::string& payload) {
    shell_->evaluate(label_, event_script(name, payload));
  }

  GtkShell* shell_;
  std::string label_;
  Kind kind_ = Kind::none;
  GdkDragContext* context_ = nullptr;  // the drag this is about; compared, never used after
  std::vector<std::string> paths_;
  gint x_ = 0;
  gint y_ = 0;
  bool drop_waiting_ = false;
  guint leave_source_ = 0;
};

}  // namespace

struct GtkShell::Callbacks {
  static void serve_front_end(WebKitURISchemeRequest* request, gpointer) {
    guarded("Serving the front-end", [&] {
      const char* path = webkit_uri_scheme_request_get_path(request);
      try {
        auto answer = answer_asset_request(path != nullptr ? path : "/");
        if (!answer) return finish_not_found(request, path != nullptr ? path : "/");
        if (answer->content_type == "text/html") {
          // As a header and, so that it holds however WebKit treats headers of a custom
          // scheme, as the page's first element.
          return finish_with(request, with_policy_meta(std::move(answer->body), page_policy()),
                             answer->content_type, &page_policy());
        }
        finish_with(request, std::move(answer->body), answer->content_type);
      } catch (const std::exception& e) {
        finish_not_found(request, e.what());
      }
    });
  }

  // The file is checked and opened on a worker of GLib's task pool, and the request answered
  // back on the main thread; the page then reads the file as a stream, which WebKit also does
  // off the main thread.
  static void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
    guarded("Serving a local file", [&] {
      auto* shell = static_cast<GtkShell*>(data);
      const char* uri = webkit_uri_scheme_request_get_uri(request);
      auto path = asset_protocol_path(uri != nullptr ? uri : "");
      if (!path || !shell->asset_scope_) {
        // A refused file shows in the page only as a broken image: the reason goes to the log.
        app_log::warn(app_log::kApp, std::string("Refused local file address ") +
                                         (uri != nullptr ? uri : "") +
                                         (path ? ": no asset scope" : ": not an asset address"));
        return finish_not_found(request, uri != nullptr ? uri : "");
      }
      auto* job = new LocalFileJob{shell->asset_scope_, *path};
      job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
      GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
      g_task_set_task_data(task, job, nullptr);
      g_task_run_in_thread(task, open_local_file_job);
      g_object_unref(task);
    });
  }

  static void open_local_file_job(GTask* task, gpointer, gpointer data, GCancellable*) {
    std::shared_ptr<LocalFileJob> job(static_cast<LocalFileJob*>(data));
    guarded("Opening a local file",
            [&] { job->outcome = open_local_file(*job->scope, job->path); });
    // Answered even when the opening failed; jobs on the main thread catch what they throw.
    guarded("Answering a local file request",
            [&] { run_on_main([job] { answer_local_file(*job); }); });
    g_task_return_boolean(task, TRUE);  // no one waits on it; GLib wants every task to return
  }

  static void answer_local_file(LocalFileJob& job) {
    auto* file = std::get_if<LocalFile>(&job.outcome);
    if (file == nullptr) {
      app_log::warn(app_log::kApp, "Refused local file " + job.path.string() + ": " +
                                       std::get<std::string>(job.outcome));
      return finish_not_found(job.request, job.path.string());
    }
    GInputStream* stream = g_unix_input_stream_new(file->fd.release(), TRUE);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    // Readable by the app's own page only; a notebook page shown from the asset scheme reads
    // its files as same-origin requests.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(job.request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void message_received(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                               gpointer data) {
    guarded("Handling a page message", [&] {
      auto* shell = static_cast<GtkShell*>(data);
      const std::string label = label_of(G_OBJECT(manager));
      JSCValue* message = webkit_javascript_result_get_js_value(result);
      // Before anything is answered: only then does the message's id stand for a call.
      if (!carries_key(message, shell->bridge_key_)) {
        return drop_message(label, "without this launch's key");
      }
      const std::optional<long long> id = message_id(message);
      gchar* json = jsc_value_to_json(message, 0);
      if (json == nullptr) return shell->refuse_message(label, id, "not JSON");
      std::string text = json;
      g_free(json);
      if (text.size() > kMaxPageMessageBytes) {
        return shell->refuse_message(label, id, "larger than 64 MiB");
      }
      shell->handle_message(label, std::move(text));
    });
  }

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

  // The page or an automation session asked to close the view: its window goes with it.
  static void view_closed(WebKitWebView* view, gpointer) {
    guarded("Closing a view", [&] {
      GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
    });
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

  // The actions of the menus and accelerators.
  static void run_action(GSimpleAction* action, GVariant* parameter, gpointer data) {
    guarded("Running a menu action", [&] {
      auto* shell = static_cast<GtkShell*>(data);
      auto handler = reinterpret_cast<void (*)(GtkShell*, GVariant*)>(
          g_object_get_data(G_OBJECT(action), "tamsork-action"));
      if (handler != nullptr) handler(shell, parameter);
    });
  }

  static void run_edit(GSimpleAction* action, GVariant*, gpointer data) {
    guarded("Running an edit command", [&] {
      auto* shell = static_cast<GtkShell*>(data);
      GtkWindow* w = gtk_application_get_active_window(shell->app_);
      if (w == nullptr) return;
      WebKitWebView* view = shell->view_of(label_of(G_OBJECT(w)));
      const char* command =
          static_cast<const char*>(g_object_get_data(G_OBJECT(action), "tamsork-edit"));
      if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
    });
  }
};

GtkShell::GtkShell(ShellOptions options) : options_(options), bridge_key_(random_key()) {}

GtkShell::~GtkShell() {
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

void GtkShell::install_actions() {
  using Handler = void (*)(GtkShell*, GVariant*);
  struct Entry {
    const char* name;
    const char* parameter;
    Handler activate;
  };
  static const Entry entries[] = {
      {"quit", nullptr,
       [](GtkShell* shell, GVariant*) {
         for (const auto& label : shell->window_labels()) shell->close_window(label);
       }},
      {"about", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* parent = gtk_application_get_active_window(shell->app_);
         gtk_show_about_dialog(parent, "program-name", "Tamsork", "version", "0.7.0", nullptr);
       }},
      {"new-window", nullptr,
       [](GtkShell* shell, GVariant*) {
         if (shell->new_window_) shell->new_window_();
       }},
      {"focus-window", "s",
       [](GtkShell* shell, GVariant* parameter) {
         shell->focus_window(g_variant_get_string(parameter, nullptr));
       }},
      {"close-window", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         if (w != nullptr) gtk_window_close(w);
       }},
      {"minimize", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         if (w != nullptr) gtk_window_iconify(w);
       }},
      {"zoom", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         if (w == nullptr) return;
         if (gtk_window_is_maximized(w)) {
           gtk_window_unmaximize(w);
         } else {
           gtk_window_maximize(w);
         }
       }},
      {"fullscreen", nullptr,
       [](GtkShell* shell, GVariant*) {
         GtkWindow* w = gtk_application_get_active_window(shell->app_);
         if (w == nullptr) return;
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
         if (full) {
           gtk_window_unfullscreen(w);
         } else {
           gtk_window_fullscreen(w);
         }
       }},
  };
  for (const auto& entry : entries) {
    const GVariantType* type =
        entry.parameter != nullptr ? G_VARIANT_TYPE(entry.parameter) : nullptr;
    GSimpleAction* action = g_simple_action_new(entry.name, type);
    g_object_set_data(G_OBJECT(action), "tamsork-action",
                      reinterpret_cast<gpointer>(entry.activate));
    g_signal_connect(action, "activate", G_CALLBACK(Callbacks::run_action), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  // The edit commands act on the page of the window in front.
  static const char* edits[][2] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  for (const auto& edit : edits) {
    GSimpleAction* action = g_simple_action_new(edit[0], nullptr);
    g_object_set_data(G_OBJECT(action), "tamsork-edit", const_cast<char*>(edit[1]));
    g_signal_connect(action, "activate", G_CALLBACK(Callbacks::run_edit), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  static const char* quit_keys[] = {"<Primary>q", nullptr};
  static const char* close_keys[] = {"<Primary>w", nullptr};
  static const char* minimize_keys[] = {"<Primary>m", nullptr};
  static const char* fullscreen_keys[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(app_, "app.close-window", close_keys);
  gtk_application_set_accels_for_action(app_, "app.minimize", minimize_keys);
  gtk_application_set_accels_for_action(app_, "app.fullscreen", fullscreen_keys);
}

void GtkShell::build_menubar() {
  menubar_ = g_menu_new();
  auto submenu = [&](const char* title,
                     std::initializer_list<std::pair<const char*, const char*>> items) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const auto& [label, action] : items) {
      if (label == nullptr) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      g_menu_append(section, label, action);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(menubar_, title, G_MENU_MODEL(menu));
    return menu;
  };
  g_object_unref(submenu(
      "Tamsork", {{"About Tamsork", "app.about"}, {nullptr, nullptr}, {"Quit", "app.quit"}}));
  g_object_unref(submenu("File", {{"Close Window", "app.close-window"}}));
  g_object_unref(submenu("Edit", {{"Undo", "app.undo"},
                                  {"Redo", "app.redo"},
                                  {nullptr, nullptr},
                                  {"Cut", "app.cut"},
                                  {"Copy", "app.copy"},
                                  {"Paste", "app.paste"},
                                  {"Select All", "app.select-all"}}));
  g_object_unref(submenu("View", {{"Enter Full Screen", "app.fullscreen"}}));
  GMenu* window_menu = submenu("Window", {{"Minimize", "app.minimize"},
                                          {"Zoom", "app.zoom"},
                                          {nullptr, nullptr},
                                          {"Close Window", "app.close-window"}});
  // The open windows are listed below the fixed items.
  window_list_ = g_menu_new();
  g_menu_append_section(window_menu, nullptr, G_MENU_MODEL(window_list_));
  g_object_unref(window_list_);
  g_object_unref(window_menu);
  gtk_application_set_menubar(app_, G_MENU_MODEL(menubar_));
}

GMenuModel* GtkShell::menubar() const { return G_MENU_MODEL(menubar_); }

void GtkShell::set_application_menu(GMenuModel* menu) {
  run_on_main([this, menu] { gtk_application_set_app_menu(app_, menu); });
}

void GtkShell::rebuild_window_menu() {
  if (window_list_ == nullptr) return;
  g_menu_remove_all(window_list_);
  for (const auto& [label, window] : windows_) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window.window));
    GMenuItem* item = g_menu_item_new(title != nullptr ? title : label.c_str(), nullptr);
    g_menu_item_set_action_and_target(item, "app.focus-window", "s", label.c_str());
    g_menu_append_item(window_list_, item);
    g_object_unref(item);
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
  webkit_web_context_register_uri_scheme(context_, kScheme, Callbacks::serve_front_end, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_, kAssetScheme, Callbacks::serve_local_file, this,
                                         nullptr);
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
  g_signal_connect(content, "script-message-received::tamsork",
                   G_CALLBACK(Callbacks::message_received), this);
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
  FileDropTarget::attach(this, view, request.label);

  GtkWidget* window = gtk_application_window_new(app_);
  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(request.label.c_str()), g_free);
  gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(request.width),
                              static_cast<int>(request.height));
  if (request.label != "main") gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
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

void GtkShell::handle_message(const std::string& label, std::string json) {
  WebKitWebView* view = view_of(label);
  if (view == nullptr || dispatcher_ == nullptr) return;
  // Only the embedded front-end may call; anything else is not even answered.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || std::string(uri).rfind(std::string(kOrigin) + "/", 0) != 0) return;

  // The parser keeps a stack of its own, but the commands and the reply's writer recurse
  // once per level: too deep a message is answered with an error and goes no further.
  const bool too_deep = !tamsork_db::json_depth_within_limit(json);
  auto message = nlohmann::ordered_json::parse(json, nullptr, false);
  json.clear();
  json.shrink_to_fit();
  std::optional<long long> id;
  if (message.is_object()) {
    auto it = message.find("id");
    if (it != message.end() && it->is_number_integer()) id = it->get<long long>();
  }
  if (!message.is_object()) return refuse_message(label, id, "not a JSON object");
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() ||
      key->get_ref<const std::string&>() != bridge_key_) {
    return drop_message(label, "without this launch's key");
  }
  if (!id) return refuse_message(label, id, "without a numeric id");
  if (too_deep) return refuse_message(label, id, tamsork_db::json_too_deep_message());
  if (message.contains("fs")) return handle_file_request(label, *id, message);
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    return refuse_message(label, id, "without a command name");
  }
  auto args = message.find("args");
  commands::CommandCall call{
      name->get<std::string>(),
      args != message.end() ? std::move(*args) : nlohmann::ordered_json::object(), label,
      std::make_shared<PageReply>(this, label, *id)};
  dispatcher_->dispatch(std::move(call));
}

void GtkShell::handle_file_request(const std::string& label, long long id,
                                   const nlohmann::ordered_json& message) {
  const auto& name = message["fs"];
  const std::optional<PageFileRequest> request =
      name.is_string() ? page_file_request(name.get_ref<const std::string&>()) : std::nullopt;
  if (!request) return refuse_message(label, id, "an unknown file request");
  auto path = message.find("path");
  if (path == message.end() || !path->is_string()) {
    return refuse_message(label, id, "a file request without a path");
  }
  auto* job = new PageFileJob{file_scope_, *request, path->get<std::string>(),
                              std::make_shared<PageReply>(this, label, id)};
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<PageFileJob*>(data); });
  g_task_run_in_thread(task, answer_page_file_job);
  g_object_unref(task);
}

void GtkShell::refuse_message(const std::string& label, std::optional<long long> id,
                              const std::string& reason) {
  const std::string text = "Malformed command call: " + reason;
  app_log::warn(app_log::kApp, "Refused a message of window " + label + ": " + reason);
  // Without an id the call cannot be told apart from any other: there is no one to answer.
  if (!id) return;
  evaluate(label, reply_script(*id, false, nlohmann::json(text).dump()));
}

}  // namespace tamsork::shell
