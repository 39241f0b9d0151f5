#pragma once

// The numbers-only block that the diagnose report shows for one database file: size, version
// stamp, integrity, the released schema check and the row counts of eight tables. The file is
// looked at over a read-only connection of its own; nothing is created, migrated or written, and
// no text of any row is shown.

#include <cstdint>
#include <string>
#include <vector>

namespace tamsork::cli::diagnose {

// "<n> B" below 1,024 bytes, "<n> KB" (no decimals) below 1,048,576, else "<n.n> MB"; halves
// round to the even neighbour.
std::string size_text(std::uint64_t bytes);

// A version stamp (major × 1,000,000 + minor × 1,000 + patch) as "major.minor.patch";
// "unknown" for 0 and below.
std::string version_text(std::int64_t stamp);

// The integrity verdict from the texts PRAGMA integrity_check gave: "ok" for exactly one "ok",
// else "<count> problem(s): " and the first three joined by "; ".
std::string integrity_text(const std::vector<std::string>& results);

// The block for `path`, every line `indent`, a label, a value and a line feed; the "Schema: "
// line only `with_schema`. Never fails: every problem becomes a line of the block.
std::string diagnose_database_file(const std::string& path, const std::string& indent,
                                   bool with_schema);

}  // namespace tamsork::cli::diagnose
