/*
 * Runs the updater's GET requests over one curl handle per client, into memory or into an open
 * file. A request resets the handle, sets the shared options, then adds its own write callback,
 * whose sink lives on the stack until curl_easy_perform returns. The callbacks may not throw, so
 * on failure they return a short count, which makes curl stop, and note in the sink a cause that
 * curl cannot name. One client must not run two requests at once, since both would use the same
 * handle.
 */
#include "updater/updater_http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "tamsork_system/file_io.hpp"
#include "updater/updater_error.hpp"

namespace tamsork::core {
namespace {

void global_init() {
  static std::once_flag once;
  // The global set-up must be finished before a handle is made; call_once makes clients built on
  // other threads wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  std::size_t max;
  bool too_large = false;
};

// C callbacks: nothing may be thrown out of them.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  // With a limit of 10 bytes and 8 held, a chunk of 3 would give 11 and is refused whole; a body
  // of exactly 10 passes.
  if (sink->body->size() + length > sink->max) {
    sink->too_large = true;
    return 0;
  }
  try {
    sink->body->append(data, length);
  } catch (...) {
    return 0;
  }
  return length;
}

struct FileSink {
  CURL* curl;
  int fd;
  const DownloadProgress* progress;
  int write_error = 0;
};

std::size_t write_file(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t length = size * count;
  std::size_t written = 0;
  // write may take only part of the chunk, so the loop goes on from `written`; curl counts only
  // the full length as success.
  while (written < length) {
    const ssize_t n = ::write(sink->fd, data + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      sink->write_error = errno;
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  if (*sink->progress) {
    // A length the server did not announce stays -1 and reaches the callback as nullopt.
    curl_off_t total = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    try {
      (*sink->progress)(length, total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    } catch (...) {
      // Progress is news for the page; failing to pass it on does not stop the download.
    }
  }
  return length;
}

std::string network_error(CURLcode code, const char* detail) {
  std::string text = std::string(kNetworkError) + ": " + curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') text += std::string(" (") + detail + ")";
  return text;
}

}  // namespace

UpdaterHttpClient::UpdaterHttpClient(std::chrono::milliseconds time_limit, const char* protocols)
    : time_limit_(time_limit), protocols_(protocols) {
  global_init();
  curl_ = curl_easy_init();
  if (curl_ == nullptr) throw UpdaterError("Failed to create the HTTP client");
}

UpdaterHttpClient::~UpdaterHttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

namespace {

void prepare(CURL* curl, const std::string& url, std::chrono::milliseconds limit,
             const char* protocols, char* error_buffer) {
  // Options outlive a request on the same handle: without the reset, the FAILONERROR of download()
  // would make a later get() fail on a 404 instead of answering it.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Covers the whole request, redirects included; to curl, zero means no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  error_buffer[0] = '\0';
}

}  // namespace

HttpResponse UpdaterHttpClient::get(const std::string& url, std::size_t max_body) {
  auto* curl = static_cast<CURL*>(curl_);
  char error_buffer[CURL_ERROR_SIZE];
  prepare(curl, url, time_limit_, protocols_, error_buffer);
  HttpResponse response;
  BodySink sink{&response.body, max_body};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);
  // Looked at before `code`, because for a refused chunk curl reports just a general write error.
  if (sink.too_large) {
    throw UpdaterError("The response of " + url + " is larger than " + std::to_string(max_body) +
                       " bytes");
  }
  if (code != CURLE_OK) throw UpdaterError(network_error(code, error_buffer));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

void UpdaterHttpClient::download(const std::string& url, int fd, const DownloadProgress& progress) {
  auto* curl = static_cast<CURL*>(curl_);
  char error_buffer[CURL_ERROR_SIZE];
  prepare(curl, url, time_limit_, protocols_, error_buffer);
  // Without this, the page a server sends with a 404 would be written to `fd` as if it were the
  // update.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  FileSink sink{curl, fd, &progress};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);
  if (sink.write_error != 0) {
    throw UpdaterError("Failed to write the downloaded update: " +
                       system::os_error_cause(sink.write_error));
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    throw UpdaterError("Download failed with HTTP status " + std::to_string(status));
  }
  if (code != CURLE_OK) throw UpdaterError(network_error(code, error_buffer));
}

}  // namespace tamsork::core
