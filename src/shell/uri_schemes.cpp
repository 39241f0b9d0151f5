#include "shell/uri_schemes.hpp"

#include <gio/gunixinputstream.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "base/app_log.hpp"
#include "base/asset_scope.hpp"
#include "base/callback_guard.hpp"
#include "base/main_thread.hpp"
#include "shell/assets.hpp"
#include "shell/local_file.hpp"

namespace tamsork::shell {
namespace {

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

void serve_front_end(WebKitURISchemeRequest* request, gpointer) {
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

void answer_local_file(LocalFileJob& job) {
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

void open_local_file_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  std::shared_ptr<LocalFileJob> job(static_cast<LocalFileJob*>(data));
  guarded("Opening a local file", [&] { job->outcome = open_local_file(*job->scope, job->path); });
  // Answered even when the opening failed; jobs on the main thread catch what they throw.
  guarded("Answering a local file request",
          [&] { run_on_main([job] { answer_local_file(*job); }); });
  g_task_return_boolean(task, TRUE);  // no one waits on it; GLib wants every task to return
}

// The file is checked and opened on a worker of GLib's task pool, and the request answered
// back on the main thread; the page then reads the file as a stream, which WebKit also does
// off the main thread.
void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  guarded("Serving a local file", [&] {
    const auto& scope = *static_cast<const std::shared_ptr<AssetScope>*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = asset_protocol_path(uri != nullptr ? uri : "");
    if (!path || !scope) {
      // A refused file shows in the page only as a broken image: the reason goes to the log.
      app_log::warn(app_log::kApp, std::string("Refused local file address ") +
                                       (uri != nullptr ? uri : "") +
                                       (path ? ": no asset scope" : ": not an asset address"));
      return finish_not_found(request, uri != nullptr ? uri : "");
    }
    auto* job = new LocalFileJob{scope, *path};
    job->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, open_local_file_job);
    g_object_unref(task);
  });
}

}  // namespace

void register_uri_schemes(WebKitWebContext* context, const std::shared_ptr<AssetScope>* scope) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve_front_end, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_local_file,
                                         const_cast<std::shared_ptr<AssetScope>*>(scope), nullptr);
}

}  // namespace tamsork::shell
