/*
 * Builds window labels and page routes from ids, names and paths. Labels replace what the label
 * rule forbids and so lose information, while routes percent-encode each value and keep every
 * byte.
 */
#include "base/window_routes.hpp"

#include "base/window_host.hpp"
#include "tamsork_db/utf8.hpp"

namespace tamsork::shell {
namespace {

// Explicit ranges keep the test independent of the locale, unlike std::isalnum.
bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_window_label(const std::string& label) {
  if (label.empty()) return false;
  for (unsigned char c : label) {
    if (!is_ascii_alnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

// The result holds only letters, digits, "-" and "_", so it passes is_valid_window_label.
// Different ids can share a label: "a.b" and "a-b" both give "project-a_b".
std::string project_window_label(std::string_view project_id) {
  if (project_id.empty()) return "project-project";
  std::string label = "project-";
  // Characters, not bytes: a character outside ASCII becomes one "_".
  std::string text = tamsork_db::utf8::lossy(project_id);
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the UTF-8 sequence: "é" is C3 A9, so C3 gives 2 and both
    // bytes become a single "_".
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    label.push_back(length == 1 && is_ascii_alnum(c) ? static_cast<char>(c) : '_');
    i += length;
  }
  return label;
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // High half first, then low: byte 0xC3 becomes "%C3", a space "%20".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string project_window_route(std::string_view project_id, std::string_view project_name,
                                 std::string_view project_path,
                                 const std::optional<std::string>& context_id) {
  std::string route = "/project-window?projectId=" + percent_encode(project_id) +
                      "&projectName=" + percent_encode(project_name) +
                      "&projectPath=" + percent_encode(project_path);
  // An absent context leaves the parameter out, while an empty one still adds "&contextId=".
  if (context_id) route += "&contextId=" + percent_encode(*context_id);
  return route;
}

std::string preview_window_route(std::string_view resource_id, std::string_view resource_type) {
  return "/preview?resourceId=" + percent_encode(resource_id) +
         "&resourceType=" + percent_encode(resource_type);
}

}  // namespace tamsork::shell
