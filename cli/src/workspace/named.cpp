/*
 * Turns the text typed for a context or a group into exactly one item, or throws a message that
 * says what to type instead. One generic resolver serves both; a kind struct supplies the item
 * list and the wording. It settles which notebooks to search, collects the matches of each,
 * narrows them to one notebook and then to one item. Results point into the caller's notebook
 * list, which must outlive them unchanged.
 */
#include "workspace/named.hpp"

#include "cli_error.hpp"
#include "tamsork_notebook/text.hpp"
#include "workspace/notebook.hpp"

namespace tamsork::cli::workspace {
namespace {

namespace text = tamsork_notebook::text;

std::string trimmed(std::string_view value) { return std::string(text::trim(value)); }

// What differs between contexts and groups: where the items are and how they are worded.
struct ContextKind {
  using Item = ContextName;
  static constexpr std::string_view kWord = "context";
  // Returned by reference because the matching keeps pointers to the elements; a copy would leave
  // them dangling.
  static const std::vector<Item>& items(const NotebookNames& notebook) { return notebook.contexts; }
  static std::string several_line(const Item& item) {
    return "- " + trimmed(item.name) + " [" + item.status + "] " + item.id;
  }
  // Only the contexts one would connect to are offered.
  static std::optional<std::string> miss_line(const Item& item) {
    // A context with another status is left out of this list but can still be matched by name or
    // id; the hint tells how to find it.
    if (item.status == "active") return "- " + trimmed(item.name);
    if (item.status == "next") return "- " + trimmed(item.name) + " [next]";
    return std::nullopt;
  }
  static constexpr std::string_view kEmpty = "No active or next contexts.";
  static std::optional<std::string> hint(const NotebookNames* chosen) {
    std::string line = "Older contexts: list-contexts --search \"<topic words>\"";
    if (chosen != nullptr) line += " --notebook \"" + chosen->name + "\"";
    return line;
  }
};

struct GroupKind {
  using Item = GroupName;
  static constexpr std::string_view kWord = "group";
  static const std::vector<Item>& items(const NotebookNames& notebook) { return notebook.groups; }
  static std::string several_line(const Item& item) {
    return "- " + trimmed(item.name) + " " + item.id;
  }
  static std::optional<std::string> miss_line(const Item& item) {
    return "- " + trimmed(item.name);
  }
  static constexpr std::string_view kEmpty = "No groups yet.";
  static std::optional<std::string> hint(const NotebookNames*) { return std::nullopt; }
};

// One notebook and what matched in it. Several items mean a shared name, since an id match stands
// alone.
template <typename Kind>
struct NotebookMatches {
  const NotebookNames* notebook;
  std::vector<const typename Kind::Item*> items;
};

// A notebook's matches: the first item whose id matches, else every item whose name does.
template <typename Kind>
std::vector<const typename Kind::Item*> next_notebook_matches(const NotebookNames& notebook,
                                                              std::string_view wanted) {
  const auto& items = Kind::items(notebook);
  for (const auto& item : items) {
    // An id match hides name matches in this notebook only. If another notebook has an item with
    // this text as its name, both notebooks count as matching.
    if (names_match(item.id, wanted)) return {&item};
  }
  std::vector<const typename Kind::Item*> matches;
  for (const auto& item : items) {
    if (names_match(item.name, wanted)) matches.push_back(&item);
  }
  return matches;
}

// Builds the message for a name that is absent or matches nothing. An unset `wanted` means nothing
// was typed, and a null `chosen` means the search was not limited to one notebook; together they
// select the head line.
template <typename Kind>
std::string list_named_candidates(const std::vector<const NotebookNames*>& candidates,
                                  const std::optional<std::string>& wanted,
                                  const NotebookNames* chosen) {
  const std::string kind(Kind::kWord);
  std::string out;
  if (!wanted) {
    out = "Name the " + kind + ": its exact name or id.";
  } else if (chosen != nullptr) {
    out = "No " + kind + " named \"" + *wanted + "\" in the " + chosen->name +
          " notebook. Use an exact name or id.";
  } else {
    out = "No " + kind + " named \"" + *wanted + "\" in any notebook. Use an exact name or id.";
  }
  bool any_line = false;
  for (const NotebookNames* notebook : candidates) {
    // Gathered apart so that a notebook with nothing to offer gets no heading. When that holds for
    // all candidates, the kind's empty text stands in.
    std::string lines;
    for (const auto& item : Kind::items(*notebook)) {
      if (auto line = Kind::miss_line(item)) lines += "\n" + *line;
    }
    if (!lines.empty()) {
      out += "\nIn " + notebook->name + ":" + lines;
      any_line = true;
    }
  }
  if (!any_line) out += "\n" + std::string(Kind::kEmpty);
  if (auto hint = Kind::hint(chosen)) out += "\n" + *hint;
  return out;
}

// Each stage either ends in `fail` or hands on at least one entry. The front() calls rely on
// `fail` not returning, as they would otherwise read an empty vector.
template <typename Kind>
NamedMatch<typename Kind::Item> resolve_named(const std::vector<NotebookNames>& notebooks,
                                              const std::optional<std::string>& wanted_text,
                                              const std::optional<std::string>& notebook_text,
                                              const std::optional<std::string>& preferred_id) {
  const std::string kind(Kind::kWord);

  std::vector<const NotebookNames*> candidates;
  const NotebookNames* chosen = nullptr;
  if (notebook_text && !text::trim(*notebook_text).empty()) {
    // Ids are tried across all notebooks before any name, so a notebook whose name equals
    // another's id cannot take its place.
    for (const auto& notebook : notebooks) {
      if (names_match(notebook.id, *notebook_text)) {
        chosen = &notebook;
        break;
      }
    }
    if (chosen == nullptr) {
      std::vector<const NotebookNames*> named;
      for (const auto& notebook : notebooks) {
        if (names_match(notebook.name, *notebook_text)) named.push_back(&notebook);
      }
      if (named.empty()) {
        std::vector<std::string> names;
        for (const auto& notebook : notebooks) names.push_back(notebook.name);
        fail(no_notebook_named_message(*notebook_text, names));
      }
      if (named.size() > 1) {
        std::vector<std::pair<std::string, std::string>> names_and_ids;
        for (const auto* notebook : named) names_and_ids.emplace_back(notebook->name, notebook->id);
        fail(several_notebooks_named_message(*notebook_text, names_and_ids));
      }
      chosen = named.front();
    }
    candidates.push_back(chosen);
  } else {
    for (const auto& notebook : notebooks) candidates.push_back(&notebook);
  }

  // Absent and blank text both become an empty string here, and both are answered with the list of
  // candidates.
  const std::string wanted = wanted_text ? trimmed(*wanted_text) : std::string();
  if (wanted.empty()) fail(list_named_candidates<Kind>(candidates, std::nullopt, chosen));

  std::vector<NotebookMatches<Kind>> kept;
  for (const NotebookNames* notebook : candidates) {
    auto matches = next_notebook_matches<Kind>(*notebook, wanted);
    if (!matches.empty()) kept.push_back({notebook, std::move(matches)});
  }
  if (kept.empty()) fail(list_named_candidates<Kind>(candidates, wanted, chosen));

  const NotebookMatches<Kind>* taken = &kept.front();
  bool preferred = false;
  // The preferred notebook only breaks a tie. A name found in A alone gives A even when B is
  // preferred; a name found in A and C with B preferred stays ambiguous and asks for --notebook.
  if (kept.size() > 1) {
    taken = nullptr;
    if (preferred_id) {
      for (const auto& entry : kept) {
        if (entry.notebook->id == *preferred_id) {
          taken = &entry;
          preferred = true;
          break;
        }
      }
    }
    if (taken == nullptr) {
      std::string message = "More than one notebook has a " + kind + " named \"" + wanted +
                            "\". Add --notebook with one of:";
      for (const auto& entry : kept) message += "\n- --notebook \"" + entry.notebook->name + "\"";
      fail(std::move(message));
    }
  }
  // Checked last, so a shared name matters only in the notebook taken: two matches in A and one in
  // B, with B preferred, give B's item.
  if (taken->items.size() > 1) {
    std::string message = "More than one " + kind + " in the " + taken->notebook->name +
                          " notebook is named \"" + wanted + "\". Pass the id:";
    for (const auto* item : taken->items) message += "\n" + Kind::several_line(*item);
    fail(std::move(message));
  }
  return {taken->notebook, taken->items.front(), preferred};
}

}  // namespace

NamedMatch<ContextName> resolve_context(const std::vector<NotebookNames>& notebooks,
                                        const std::optional<std::string>& wanted,
                                        const std::optional<std::string>& notebook_text,
                                        const std::optional<std::string>& preferred_id) {
  return resolve_named<ContextKind>(notebooks, wanted, notebook_text, preferred_id);
}

NamedMatch<GroupName> resolve_group(const std::vector<NotebookNames>& notebooks,
                                    const std::optional<std::string>& wanted,
                                    const std::optional<std::string>& notebook_text,
                                    const std::optional<std::string>& preferred_id) {
  return resolve_named<GroupKind>(notebooks, wanted, notebook_text, preferred_id);
}

// The trimmed text is passed as a set value even when empty, so the head line is the "No group
// named" one, and passing the notebook as `chosen` makes that line name it.
std::string group_miss_message(const NotebookNames& notebook, std::string_view wanted) {
  return list_named_candidates<GroupKind>({&notebook}, trimmed(wanted), &notebook);
}

}  // namespace tamsork::cli::workspace
