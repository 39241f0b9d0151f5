#pragma once

// The note-type rule that general notes and context notes share.

#include <optional>
#include <string>

namespace tamsork_db {

// One of "note", "idea", "flag", "memory", "question", "decision" for a received or stored
// type: trimmed of Unicode white space, ASCII letters lowered, then "insight" read as
// "memory" and "objective" as "idea"; no value and every unknown word give "note".
std::string canonical_note_type(const std::optional<std::string>& note_type);

}  // namespace tamsork_db
