#include "tamsork_notebook/unlistable_names.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>

#include "tamsork_system/utf8.hpp"

namespace tamsork_notebook {
namespace {

namespace utf8 = tamsork::system::utf8;

// The length of the well-formed UTF-8 sequence at the start of `text`; 0 when there is none.
std::size_t valid_sequence_length(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text.front());
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() < length) return 0;
  return utf8::is_valid(text.substr(0, length)) ? length : 0;
}

}  // namespace

std::string escaped_bytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (bytes.front() == '\\') {
      out += "\\\\";
      bytes.remove_prefix(1);
      continue;
    }
    const std::size_t length = valid_sequence_length(bytes);
    const auto byte = static_cast<std::uint8_t>(bytes.front());
    // Control characters too: a line break in a name must not end the log line.
    const bool control = length == 1 && (byte < 0x20 || byte == 0x7F);
    if (length > 0 && !control) {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
    bytes.remove_prefix(1);
  }
  return out;
}

bool UnlistableNames::listable(std::string_view name) {
  if (utf8::is_valid(name)) return true;
  if (shown_.size() < kNamesShown) shown_.push_back(escaped_bytes(name));
  ++skipped_;
  return false;
}

std::string UnlistableNames::warning() const {
  if (skipped_ == 0) return {};
  std::string text = "Skipped " + std::to_string(skipped_) +
                     (skipped_ == 1 ? " entry whose name is" : " entries whose names are") +
                     " not UTF-8 in " + escaped_bytes(folder_) + ": ";
  // In byte order, so that a line does not change with the order the system lists names in.
  std::vector<std::string> shown = shown_;
  std::sort(shown.begin(), shown.end());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) text += ", ";
    text += shown[i];
  }
  if (skipped_ > shown_.size())
    text += " and " + std::to_string(skipped_ - shown_.size()) + " more";
  return text;
}

void UnlistableNames::log(std::string_view target) const {
  if (skipped_ == 0) return;
  if (auto logger = spdlog::get(std::string(target))) logger->warn("{}", warning());
}

bool UnlistablePaths::listable(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (!utf8::is_valid(name)) {
      // The folder is what precedes the separator before the name ("/" for one at the root).
      const std::string_view folder =
          start <= 1 ? path.substr(0, start) : path.substr(0, start - 1);
      by_folder_[std::string(folder)].emplace(name);
      return false;
    }
    start = end + 1;
  }
  return true;
}

void UnlistablePaths::log(std::string_view target) const {
  for (const auto& [folder, names] : by_folder_) {
    UnlistableNames skipped(folder);
    for (const std::string& name : names) skipped.listable(name);
    skipped.log(target);
  }
}

}  // namespace tamsork_notebook
