/*
 * Adapts the pointer-based title resolver to items held by value, turning blank text and a miss
 * into thrown messages so that callers get a reference and need no null check.
 */
#include "workspace/items.hpp"

namespace tamsork::cli::workspace {

const TitledItem& resolve_list_path(const std::vector<TitledItem>& items,
                                    std::string_view wanted_text, std::string_view kind) {
  const std::string wanted(tamsork_notebook::text::trim(wanted_text));
  const std::string word(kind);
  if (wanted.empty()) {
    throw CliError{CliError::Kind::Message, "Name the " + word + ": its exact title or id."};
  }
  // Pointers to the caller's own elements, not copies: the returned reference is good only while
  // `items` lives unchanged.
  std::vector<const TitledItem*> candidates;
  candidates.reserve(items.size());
  for (const TitledItem& item : items) candidates.push_back(&item);
  if (const TitledItem* found = resolve_titled_item(candidates, wanted, kind)) return *found;
  throw CliError{CliError::Kind::Message,
                 "No " + word + " titled \"" + wanted + "\". Use its exact title or id."};
}

}  // namespace tamsork::cli::workspace
