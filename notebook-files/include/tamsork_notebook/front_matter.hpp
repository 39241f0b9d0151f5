#pragma once

// The YAML front matter of a Markdown document: the block between the opening "---" (after
// any leading white space) and the first "\n---" after it.

#include <optional>
#include <string>
#include <string_view>

#include "tamsork_notebook/yaml.hpp"

namespace tamsork_notebook {

// The parsed front matter of `text`, or none: when the text (after leading Unicode white
// space) does not begin with "---", when no "\n---" follows, when the block trimmed of white
// space is empty, or when it is not one YAML document. Whatever follows the closing "---" on
// its line is not looked at. Never throws.
std::optional<yaml::Value> split_front_matter(std::string_view text);

// A document taken apart for rewriting its front matter.
struct FrontMatterParts {
  bool has_block = false;  // an opening "---" and a closing "\n---" were found
  std::string block;       // the text between them, trimmed of white space
  std::string body;        // what follows the closing "---" and its line break ("\r\n" or
                           // "\n") when there is one; the whole text when there is no block
};

FrontMatterParts split_front_matter_parts(std::string_view text);

}  // namespace tamsork_notebook
