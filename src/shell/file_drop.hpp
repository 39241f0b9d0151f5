#pragma once

// Files dropped on a window, as the page hears of them: the paths a drag's "text/uri-list"
// names, and the payloads of the shell's drag events. Kept free of GTK so it can be checked
// on its own; the shell's drag handlers use it.

#include <glib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::shell {

inline constexpr const char* kDragEnterEvent = "tamsork-drag-enter";
inline constexpr const char* kDragOverEvent = "tamsork-drag-over";
inline constexpr const char* kDragDropEvent = "tamsork-drag-drop";
inline constexpr const char* kDragLeaveEvent = "tamsork-drag-leave";

// The local path of one "file:" URI, or "" for any other URI, a file on another host, or a
// path the page could not be given exactly (one that is not UTF-8).
inline std::string local_path_of_uri(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::string out;
  const bool local_host = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0 ||
                          g_ascii_strcasecmp(host, g_get_host_name()) == 0;
  if (path != nullptr && local_host && g_utf8_validate(path, -1, nullptr)) out = path;
  g_free(path);
  g_free(host);
  return out;
}

// The local paths of a "text/uri-list" (RFC 2483): one URI a line, lines ended by CRLF or a
// bare LF, "#" lines are comments; the list ends at a NUL. URIs that name no local file are
// left out, so the list may come back empty.
inline std::vector<std::string> file_paths_from_uri_list(std::string_view list) {
  list = list.substr(0, list.find('\0'));
  std::vector<std::string> paths;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    while (!line.empty() && g_ascii_isspace(line.back())) line.remove_suffix(1);
    while (!line.empty() && g_ascii_isspace(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string path = local_path_of_uri(std::string(line));
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

// {"x": x, "y": y}: a point in the web view, in its logical pixels.
inline nlohmann::json drag_position(int x, int y) { return {{"x", x}, {"y", y}}; }

// The payload of "tamsork-drag-enter" and "tamsork-drag-drop".
inline std::string drag_paths_payload(const std::vector<std::string>& paths, int x, int y) {
  return nlohmann::json{{"paths", paths}, {"position", drag_position(x, y)}}.dump();
}

// The payload of "tamsork-drag-over".
inline std::string drag_over_payload(int x, int y) {
  return nlohmann::json{{"position", drag_position(x, y)}}.dump();
}

// The payload of "tamsork-drag-leave".
inline std::string drag_leave_payload() { return "{}"; }

}  // namespace tamsork::shell
