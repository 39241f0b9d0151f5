/*
 * Answers window requests from a map of label to WindowSpec: creating inserts, closing erases, and
 * the other queries only look up. One mutex guards every access to the map after construction. A
 * refusal comes back as its reason in text, success as an empty optional.
 */
#include "base/headless_window_host.hpp"

namespace tamsork::shell {

HeadlessWindowHost::HeadlessWindowHost() { windows_["main"] = {"main", "index.html", "Tamsork"}; }

std::optional<std::string> HeadlessWindowHost::create_window(const WindowSpec& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!is_valid_window_label(request.label)) {
    return "window label `" + request.label + "` is not alphanumeric with '-', '/', ':' or '_'";
  }
  // emplace tests and inserts in one step. When the label is taken nothing is stored, so the first
  // window's spec stays as it was.
  if (!windows_.emplace(request.label, request).second) {
    return "a window with label `" + request.label + "` already exists";
  }
  return std::nullopt;
}

bool HeadlessWindowHost::has_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_.count(label) != 0;
}

void HeadlessWindowHost::restore_window(const std::string&) {}

std::optional<std::string> HeadlessWindowHost::focus_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (windows_.count(label) == 0) return "window not found";
  return std::nullopt;
}

std::optional<std::string> HeadlessWindowHost::close_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  // "main" gets no special treatment: it can be closed like the others, and its label can be
  // created again afterwards.
  if (windows_.erase(label) == 0) return "window not found";
  return std::nullopt;
}

std::vector<std::string> HeadlessWindowHost::window_labels() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : windows_) labels.push_back(entry.first);
  return labels;
}

void HeadlessWindowHost::emit(const std::string&, const std::string&) {}

}  // namespace tamsork::shell
