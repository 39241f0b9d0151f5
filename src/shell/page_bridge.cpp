// The page's side of the bridge: a message posted by a page is read out of WebKit, judged
// (page_message.hpp) and carried out as a command or a file request; replies go back to the
// window that asked.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/dispatcher.hpp"
#include "base/app_log.hpp"
#include "base/callback_guard.hpp"
#include "base/main_thread.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/gtk_window_label.hpp"
#include "shell/local_file.hpp"
#include "shell/page_value.hpp"
#include "shell/uri_schemes.hpp"

namespace tamsork::shell {
namespace {

// A reply on its way to the window that asked.
struct ReplyJob {
  GtkShell* shell;
  std::string label;
  long long id;
  commands::CommandReply reply;
};

// Hands a large reply's script to the window once the main thread has nothing more urgent:
// WebKit copies and converts the whole text on the main thread, and four windows' file trees
// at once would otherwise hold every small reply queued behind them (`ping` among them).
void evaluate_when_idle(GtkShell* shell, std::string label, std::string script) {
  struct Pending {
    GtkShell* shell;
    std::string label;
    std::string script;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        const auto* pending = static_cast<const Pending*>(data);
        guarded("Answering a page's call", [&] {
          // After the main loop the shell may be gone; nobody waits for an answer then.
          if (!main_thread().stopped()) pending->shell->evaluate(pending->label, pending->script);
        });
        return G_SOURCE_REMOVE;
      },
      new Pending{shell, std::move(label), std::move(script)},
      [](gpointer data) { delete static_cast<Pending*>(data); });
}

// The script that carries a reply; invalid UTF-8 cannot reach the page, so a text that carries
// some is sent with U+FFFD.
std::string script_of(long long id, const commands::CommandReply& reply) {
  return reply_script(id, reply.ok,
                      reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Writes a large reply out as the script that carries it, on a thread of GLib's task pool: that
// takes a while, and the command workers must stay free to answer other calls. The value is
// freed there too.
void write_reply_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<ReplyJob*>(data);
  guarded("Answering a page's call", [&] {
    std::string script = script_of(job->id, job->reply);
    job->reply.value = nullptr;
    evaluate_when_idle(job->shell, job->label, std::move(script));
  });
  g_task_return_boolean(task, TRUE);  // no one waits on it; GLib wants every task to return
}

// Sends one reply of a page's call back to the window that made it. A small reply is written
// where it was given and goes to the window in its turn: it never waits behind large ones.
class PageReply final : public commands::ReplyTarget {
 public:
  PageReply(GtkShell* shell, std::string label, long long id)
      : shell_(shell), label_(std::move(label)), id_(id) {}
  void send(commands::CommandReply reply) override {
    if (written_within(reply.value, kParsedReplySize)) {
      run_on_main([shell = shell_, label = label_, script = script_of(id_, reply)] {
        shell->evaluate(label, script);
      });
      return;
    }
    auto* job = new ReplyJob{shell_, label_, id_, std::move(reply)};
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<ReplyJob*>(data); });
    g_task_run_in_thread(task, write_reply_job);
    g_object_unref(task);
  }

 private:
  GtkShell* shell_;
  std::string label_;
  long long id_;
};

// The command that writes a person's document: while one runs, closing its window waits.
constexpr const char* kSaveCommand = "write_file";

// The reply of a save: tells the shell, on the main thread, once the save is over (its reply
// handed on, or the call dropped without one).
class SaveReply final : public commands::ReplyTarget {
 public:
  SaveReply(GtkShell* shell, std::string label, std::shared_ptr<commands::ReplyTarget> reply)
      : shell_(shell), label_(std::move(label)), reply_(std::move(reply)) {
    shell_->save_began(label_);
  }
  ~SaveReply() override {
    guarded("Ending a save", [&] {
      run_on_main([shell = shell_, label = label_] { shell->save_ended(label); });
    });
  }
  SaveReply(const SaveReply&) = delete;
  SaveReply& operator=(const SaveReply&) = delete;
  void send(commands::CommandReply reply) override { reply_->send(std::move(reply)); }

 private:
  GtkShell* shell_;
  std::string label_;
  std::shared_ptr<commands::ReplyTarget> reply_;
};

// A message that cannot be the bridge's is logged and never answered: answering its `id` would
// settle a call the page itself is waiting on.
void drop_message(const std::string& label, const std::string& reason) {
  app_log::warn(app_log::kApp, "Refused a message of window " + label + ": " + reason);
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

}  // namespace

void GtkShell::on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                 void* data) {
  guarded("Handling a page message", [&] {
    auto* shell = static_cast<GtkShell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    shell->read_message(label_of(G_OBJECT(manager)), read_page_value(value, shell->bridge_key_));
  });
}

// A page's message on its way to be judged off the main thread.
struct GtkShell::MessageJob {
  GtkShell* shell;
  std::string label;
  PageMessage message;
  std::string bridge_key;
  std::optional<std::string> address;
};

void GtkShell::read_message(const std::string& label, PageMessage message) {
  std::optional<std::string> address;
  if (WebKitWebView* view = view_of(label); view != nullptr && dispatcher_ != nullptr) {
    if (const char* uri = webkit_web_view_get_uri(view)) address = uri;
  }
  if (message_reader_ == nullptr) {
    message_reader_ = g_thread_pool_new(
        [](gpointer data, gpointer) { judge_message(static_cast<MessageJob*>(data)); }, nullptr,
        1, FALSE, nullptr);
  }
  // Until it is judged it may be a save: closing its window waits for it as for one.
  save_began(label);
  g_thread_pool_push(message_reader_,
                     new MessageJob{this, label, std::move(message), bridge_key_, std::move(address)},
                     nullptr);
}

// On the reader's one thread, so calls keep the order the page made them in: parsing a call
// of megabytes (a document saved) takes the main thread no time. What is judged goes back to the
// main thread in that order too, where synchronous commands run.
void GtkShell::judge_message(MessageJob* data) {
  std::unique_ptr<MessageJob> job(data);
  GtkShell* shell = job->shell;
  std::string label = job->label;
  auto verdict = std::make_shared<PageMessageVerdict>(PageMessageVerdict{IgnoredMessage{}});
  guarded("Judging a page message", [&] {
    *verdict = judge_page_message(std::move(job->message), job->bridge_key, job->address, kOrigin);
  });
  try {
    run_on_main([shell, label, verdict] {
      guarded("Handling a page message", [&] { shell->handle_verdict(label, std::move(*verdict)); });
      shell->save_ended(label);
    });
  } catch (const MainLoopStopped&) {
    // The application is ending: no call is carried out any more.
  }
}

void GtkShell::handle_verdict(const std::string& label, PageMessageVerdict verdict) {
  if (auto* dropped = std::get_if<DroppedMessage>(&verdict)) {
    return drop_message(label, dropped->reason);
  }
  if (auto* refused = std::get_if<RefusedMessage>(&verdict)) {
    return refuse_message(label, refused->id, refused->reason);
  }
  if (auto* file = std::get_if<FileMessage>(&verdict)) return handle_file_request(label, *file);
  if (auto* command = std::get_if<CommandMessage>(&verdict)) {
    std::shared_ptr<commands::ReplyTarget> reply =
        std::make_shared<PageReply>(this, label, command->id);
    if (command->name == kSaveCommand) reply = std::make_shared<SaveReply>(this, label, reply);
    dispatcher_->dispatch(commands::CommandCall{std::move(command->name),
                                                std::move(command->args), label, reply});
  }
}

void GtkShell::handle_file_request(const std::string& label, const FileMessage& message) {
  auto* job = new PageFileJob{file_scope_, message.request, message.path,
                              std::make_shared<PageReply>(this, label, message.id)};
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
