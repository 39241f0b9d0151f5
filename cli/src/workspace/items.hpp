#pragma once

// Picking the note, task, list or linked file a write names, by its exact id or its title
// (ignoring case and spaces at the ends), among items the caller has loaded.

#include <string>
#include <string_view>
#include <vector>

#include "cli_error.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/notebook.hpp"

namespace tamsork::cli::workspace {

struct TitledItem {
  std::string id;
  std::string title;  // for a linked file, its path as stored
};

// "More than one <kind> is titled "<wanted>". Pass the id:" and a "- <title> <id>" line each.
template <typename Record>
std::string several_titled_message(std::string_view kind, std::string_view wanted,
                                   const std::vector<const Record*>& matches) {
  std::string message = "More than one " + std::string(kind) + " is titled \"" +
                        std::string(wanted) + "\". Pass the id:";
  for (const Record* match : matches) {
    message += "\n- " + std::string(tamsork_notebook::text::trim(match->title)) + " " + match->id;
  }
  return message;
}

// The item with exactly the id, else the one item whose title matches. Throws CliError(Message)
// for a blank text, a miss, or several title matches. `kind` is the word the messages use
// ("note", "task", "linked file").
const TitledItem& resolve_list_path(const std::vector<TitledItem>& items, std::string_view wanted,
                                    std::string_view kind);

// The candidate with exactly the id, else the one whose title matches; nullptr when none does
// (the caller words the miss). Throws CliError(Message) when several titles match. Record has
// `id` and `title` members.
template <typename Record>
const Record* resolve_titled_item(const std::vector<const Record*>& candidates,
                                  std::string_view wanted_text, std::string_view kind) {
  const std::string wanted(tamsork_notebook::text::trim(wanted_text));
  for (const Record* candidate : candidates) {
    if (candidate->id == wanted) return candidate;
  }
  std::vector<const Record*> matches;
  for (const Record* candidate : candidates) {
    if (names_match(candidate->title, wanted)) matches.push_back(candidate);
  }
  if (matches.empty()) return nullptr;
  if (matches.size() > 1) {
    throw CliError{CliError::Kind::Message, several_titled_message(kind, wanted, matches)};
  }
  return matches.front();
}

}  // namespace tamsork::cli::workspace
