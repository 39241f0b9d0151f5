#pragma once

// The edge between GTK, GLib or WebKit and our code. Nothing thrown may cross back into a C
// callback (it would end the process), so every callback runs its body through one of these:
// whatever the body throws is caught and logged under the target "tamsork_app".

#include <exception>
#include <string>
#include <utility>

#include "base/app_log.hpp"

namespace tamsork::shell {

namespace detail {
inline void log_callback_failure(const char* what, const char* reason) noexcept {
  try {
    app_log::error(app_log::kApp, std::string(what) + " failed: " + reason);
  } catch (...) {
    // Logging itself failed (memory); there is nothing left to tell.
  }
}
}  // namespace detail

// Runs `body`; its result, or `fallback` when it throws.
template <typename R, typename F>
R guarded(const char* what, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    detail::log_callback_failure(what, e.what());
  } catch (...) {
    detail::log_callback_failure(what, "unknown exception");
  }
  return fallback;
}

template <typename F>
void guarded(const char* what, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    detail::log_callback_failure(what, e.what());
  } catch (...) {
    detail::log_callback_failure(what, "unknown exception");
  }
}

}  // namespace tamsork::shell
