#pragma once

// The updater's HTTP client over libcurl: certificate and host checks on, a time limit for
// each whole request, redirects followed within the allowed protocols.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tamsork::core {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Called for each chunk of a download as it is written: its length and the announced length
// of the whole body, when the server gave one.
using DownloadProgress = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

// Failures to send or receive are thrown as UpdaterError texts that begin with kNetworkError.
inline constexpr const char* kNetworkError = "Network Error";

class UpdaterHttpClient {
 public:
  // `protocols`: curl's comma-separated list, e.g. "https". Throws UpdaterError with the
  // client library's text when no client can be made.
  UpdaterHttpClient(std::chrono::milliseconds time_limit, const char* protocols);
  ~UpdaterHttpClient();
  UpdaterHttpClient(const UpdaterHttpClient&) = delete;
  UpdaterHttpClient& operator=(const UpdaterHttpClient&) = delete;

  // A GET without body or headers of our own; any status is answered. Bodies above
  // `max_body` bytes fail the request.
  HttpResponse get(const std::string& url, std::size_t max_body = 4u << 20);

  // Writes the body of a GET to the open file `fd`. A status of 400 or more fails with
  // "Download failed with HTTP status <n>"; a failed write with the system's cause.
  void download(const std::string& url, int fd, const DownloadProgress& progress);

 private:
  void* curl_ = nullptr;
  std::chrono::milliseconds time_limit_;
  const char* protocols_;
};

}  // namespace tamsork::core
