#include "tamsork_notebook/front_matter.hpp"

#include "tamsork_notebook/text.hpp"

namespace tamsork_notebook {
namespace {

constexpr std::string_view kDelimiter = "---";
constexpr std::string_view kClosing = "\n---";

struct BlockBounds {
  std::size_t begin = 0;  // first byte after the opening "---"
  std::size_t end = 0;    // the "\n" of the closing "\n---"
};

// Where the block lies, when the text has one.
std::optional<BlockBounds> find_block(std::string_view text) {
  const std::string_view rest = text::trim(text);
  if (rest.substr(0, kDelimiter.size()) != kDelimiter) return std::nullopt;
  // Leading white space never holds a "-", so the opening is where the trimmed text begins.
  const std::size_t begin = static_cast<std::size_t>(rest.data() - text.data()) + kDelimiter.size();
  const std::size_t end = text.find(kClosing, begin);
  if (end == std::string_view::npos) return std::nullopt;
  return BlockBounds{begin, end};
}

}  // namespace

std::optional<yaml::Value> split_front_matter(std::string_view text) {
  const std::optional<BlockBounds> bounds = find_block(text);
  if (!bounds) return std::nullopt;
  const std::string_view block =
      text::trim(text.substr(bounds->begin, bounds->end - bounds->begin));
  if (block.empty()) return std::nullopt;
  try {
    return yaml::parse(block);
  } catch (const std::exception&) {
    // A block that does not read is no front matter.
    return std::nullopt;
  }
}

FrontMatterParts split_front_matter_parts(std::string_view text) {
  FrontMatterParts parts;
  const std::optional<BlockBounds> bounds = find_block(text);
  if (!bounds) {
    parts.body = std::string(text);
    return parts;
  }
  parts.has_block = true;
  parts.block = text::trimmed(text.substr(bounds->begin, bounds->end - bounds->begin));
  std::string_view body = text.substr(bounds->end + kClosing.size());
  if (body.substr(0, 2) == "\r\n") {
    body.remove_prefix(2);
  } else if (body.substr(0, 1) == "\n") {
    body.remove_prefix(1);
  }
  parts.body = std::string(body);
  return parts;
}

}  // namespace tamsork_notebook
