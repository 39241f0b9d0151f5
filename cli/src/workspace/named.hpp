#pragma once

// Turning a typed name into one context or one group, across one notebook or every notebook.
// Misses and ambiguities are answered with a message that lists what to type next.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsork::cli::workspace {

struct ContextName {
  std::string id;
  std::string name;
  std::string status;
};

struct GroupName {
  std::string id;
  std::string name;
};

// One notebook as the resolvers see it; a caller that resolves one kind may leave the other
// list empty.
struct NotebookNames {
  std::string id;
  std::string name;
  std::vector<ContextName> contexts;
  std::vector<GroupName> groups;
};

template <typename Item>
struct NamedMatch {
  const NotebookNames* notebook;
  const Item* item;
  // The name was in several notebooks and the preferred notebook (the linked repository's)
  // chose among them.
  bool preferred;
};

// The context named `wanted` (an id or exact name, ignoring case and spaces at the ends).
// `notebook_text` (a non-blank --notebook) limits the search to that notebook; `preferred_id`
// settles a name found in several notebooks. Throws CliError(Message) for a miss or an
// ambiguity.
NamedMatch<ContextName> resolve_context(const std::vector<NotebookNames>& notebooks,
                                        const std::optional<std::string>& wanted,
                                        const std::optional<std::string>& notebook_text,
                                        const std::optional<std::string>& preferred_id);

// The same for a group.
NamedMatch<GroupName> resolve_group(const std::vector<NotebookNames>& notebooks,
                                    const std::optional<std::string>& wanted,
                                    const std::optional<std::string>& notebook_text,
                                    const std::optional<std::string>& preferred_id);

// The message for a group that is not there: the head line, the groups of `notebook` and
// "No groups yet." when it has none. For a group that vanished after it was resolved.
std::string group_miss_message(const NotebookNames& notebook, std::string_view wanted);

}  // namespace tamsork::cli::workspace
