#pragma once

// The fixed word lists that the parser enforces on some arguments, in the order help lists
// them. Matching is exact and case-sensitive; the word itself becomes the value.

#include <array>
#include <string_view>

namespace tamsork::cli {

// `--type` of add-note, update-note and upsert-note; "memory" is accepted although the help
// text does not name it.
inline constexpr std::array<std::string_view, 7> kNoteTypes = {
    "decision", "flag", "question", "insight", "memory", "idea", "note"};

inline constexpr std::array<std::string_view, 4> kContextStatuses = {"active", "next", "archived",
                                                                     "completed"};

inline constexpr std::array<std::string_view, 4> kTaskStatuses = {"open", "urgent", "in_progress",
                                                                  "completed"};

inline constexpr std::array<std::string_view, 4> kContextKinds = {"build", "investigate", "series",
                                                                  "custom"};

// Exactly "context" selects the context; each of the others the notebook's general notes and
// tasks ("project" is the old word, kept working but never shown).
inline constexpr std::array<std::string_view, 4> kScopeWords = {"context", "notebook", "general",
                                                                "project"};

inline constexpr std::array<std::string_view, 3> kDestinationScopeWords = {"notebook", "general",
                                                                           "project"};

}  // namespace tamsork::cli
