// Builds a large, realistic workspace database for the benchmarks, deterministically from a
// seed: the same seed and scale give the same rows on every machine.
//
//   make_workspace [--scale N] [--seed N] OUTPUT
//
// N of --scale may have one decimal (0.1 is a tenth of every count but the notebooks').
//
// The file is created through the library's own opening, so its schema is exactly the
// current one, then every row is inserted in one transaction with prepared statements.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsork_db/connection.hpp"
#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/lib.hpp"

namespace {

namespace fs = std::filesystem;
using tamsork_db::Connection;
using tamsork_db::Statement;
using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

// SplitMix64: a fixed generator, so that the rows do not depend on the standard library's
// distributions, which differ between implementations.
class Random {
 public:
  // The seed is the whole starting state. Zero works as well as another seed, because next adds a
  // constant before it mixes.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state advances by a fixed odd step and wraps modulo 2^64, so it passes through all 2^64
    // values before it repeats. The shifts and multiplications below scramble a copy in z; state_
    // itself stays a plain counter, so the nth number depends on the seed and n alone. An added or
    // removed draw therefore shifts the rows that come after it.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  std::int64_t below(std::int64_t n) {
    // A zero or negative n gives 0 without a call to next, which keeps the modulo away from a zero
    // divisor. Such a call uses up no number of the sequence.
    return n <= 0 ? 0 : static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n));
  }
  // Both ends are included: between(1, 3) is 1 + below(3), so 1, 2 or 3. Loops that use it for a
  // count can rely on reaching high.
  std::int64_t between(std::int64_t low, std::int64_t high) { return low + below(high - low + 1); }
  // True for p of the hundred values 0 to 99, so percent(30) is true for 0 to 29. It uses one draw
  // whichever way it falls.
  bool percent(int p) { return below(100) < p; }

  // A version-4 UUID in lower case, as the library writes them.
  std::string uuid() {
    std::uint64_t a = next();
    std::uint64_t b = next();
    // Clears bits 12 to 15 of the first half and sets them to 4, the version. They are the top
    // digit of the third group printed below, which so starts with 4.
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    // Forces the top two bits of the second half to binary 10, the variant, so the fourth group
    // starts with 8, 9, a or b.
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    // 32 hex digits, 4 hyphens and the closing zero make 37 bytes. The widths in the format pad
    // with zeros, so the length does not change with the numbers drawn.
    char out[37];
    std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
                  static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>(b >> 48),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return out;
  }

 private:
  std::uint64_t state_;
};

// The words are plain lower-case ASCII without quotes or digits. title relies on that to raise the
// first letter, and the front-matter JSON further down puts a word between quotes without escaping
// it.
constexpr std::string_view kWords[] = {
    "billing",   "export",   "retry",     "queue",    "invoice",  "search",   "index",
    "sync",      "offline",  "cache",     "login",    "session",  "report",   "weekly",
    "review",    "design",   "migration", "schema",   "backup",   "restore",  "upload",
    "download",  "preview",  "render",    "layout",   "theme",    "dark",     "mode",
    "onboarding", "email",   "digest",    "alert",    "metrics",  "latency",  "budget",
    "roadmap",   "planning", "hiring",    "interview", "customer", "feedback", "survey",
    "pricing",   "tier",     "trial",     "refund",   "payment",  "gateway",  "webhook",
    "audit",     "log",      "trace",     "crash",    "memory",   "leak",     "startup",
    "install",   "update",   "release",   "notes",    "draft",    "outline",  "research",
    "vendor",    "contract", "legal",     "privacy",  "consent",  "mobile",   "tablet",
    "desktop",   "keyboard", "shortcut",  "editor",   "table",    "chart",    "import",
};
// Taken from the array's size, so a word may be added without touching the callers. It still
// changes what a given seed produces, since the draws are reduced modulo this count.
constexpr std::int64_t kWordCount = sizeof kWords / sizeof kWords[0];

// The positions matter: generate picks by index and then compares the chosen pointer with an entry
// of this same array. Reordering the entries changes the shares, and which contexts count as
// active or completed.
constexpr const char* kContextStatuses[] = {"active", "next", "archived", "completed"};
constexpr const char* kKinds[] = {"build", "investigate", "series", "custom"};
// Repeating "note" weights the choice: with a uniform draw from the eight entries, three in eight
// notes are plain ones. The callers draw with below(8), so that number has to follow the length of
// this array.
constexpr const char* kNoteTypes[] = {"note", "note", "note", "decision", "flag",
                                      "question", "insight", "idea"};
// task_status returns entries by index, and callers recognise a completed task by comparing with
// entry 3 as a pointer, not as text. A status taken from another array or literal would not be
// sure to match.
constexpr const char* kTaskStatuses[] = {"open", "urgent", "in_progress", "completed"};

// 2025-01-01T00:00:00Z: every time is measured back from a fixed instant, not from now.
constexpr std::int64_t kEpoch = 1735689600;

// Draws the word count first, then one number per word; a word may come up twice. With low at 1 or
// more the result is not empty.
std::string words(Random& random, int low, int high) {
  std::string out;
  const std::int64_t count = random.between(low, high);
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += kWords[random.below(kWordCount)];
  }
  return out;
}

// Raises the first letter by its distance from 'a', as in "dark mode" to "Dark mode". The
// arithmetic holds because the words start with a lower-case letter. An empty text is returned as
// it is.
std::string title(Random& random, int low, int high) {
  std::string out = words(random, low, high);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string sentence_text(Random& random, int low, int high) { return title(random, low, high) + "."; }

// Breaks the instant down in UTC, which is why the offset can be written as a fixed +00:00
// whatever the machine's time zone. The instant kEpoch comes out as 2025-01-01T00:00:00+00:00.
std::string rfc3339(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return out;
}

// Creation and update instants in seconds: created within the past year, updated within the
// month that followed.
struct Times {
  std::int64_t created;
  std::int64_t updated;
};

Times times(Random& random) {
  const std::int64_t created = kEpoch - random.below(365LL * 86400);
  // The cap at kEpoch matters for rows created in the last month: one created 5 days before it
  // with 20 days drawn is updated at kEpoch, not 15 days later. So created <= updated <= kEpoch
  // holds for the result.
  const std::int64_t updated = std::min(kEpoch, created + random.below(30LL * 86400));
  return {created, updated};
}

// Splits `total` into parts proportional to `weights` (largest remainders), each at least
// `minimum` while the total allows.
std::vector<std::int64_t> apportion(std::int64_t total, const std::vector<double>& weights,
                                    std::int64_t minimum) {
  // Example: total 10, weights {3, 1} and minimum 2 first give {2, 2} and leave 6. The shares of 6
  // are 4.5 and 1.5, so 4 and 1 are added, and the one left over goes to the first part: {7, 3}.
  // The weights must have a positive sum, because the shares are divided by it.
  std::vector<std::int64_t> parts(weights.size(), 0);
  if (weights.empty()) return parts;
  std::int64_t left = total;
  for (auto& part : parts) {
    // When the total cannot give the minimum to every part, the earlier parts get it and the later
    // ones start at 0. What is left, less than one minimum, is still shared by weight below.
    if (left < minimum) break;
    part = minimum;
    left -= minimum;
  }
  double sum = 0;
  for (double w : weights) sum += w;
  std::vector<std::pair<double, std::size_t>> remainders;
  std::int64_t given = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double exact = static_cast<double>(left) * weights[i] / sum;
    // The cast cuts off the fraction, so the whole shares together usually fall short of the
    // amount left. The fraction is kept with its index to decide who receives the missing units.
    const auto whole = static_cast<std::int64_t>(exact);
    parts[i] += whole;
    given += whole;
    remainders.emplace_back(exact - static_cast<double>(whole), i);
  }
  // Larger fractions come first. The stable sort leaves equal fractions in index order, so ties
  // fall the same way with every standard library; std::sort would not promise that.
  std::stable_sort(remainders.begin(), remainders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Hands out the missing units one at a time until the parts add up to the total. The modulo
  // keeps the index in range should k pass the last part.
  for (std::size_t k = 0; given < left; ++k, ++given) ++parts[remainders[k % remainders.size()].second];
  return parts;
}

// One prepared INSERT, bound and run once per row.
class Inserter {
 public:
  // The SQL is prepared once here and then reused for each row, which saves parsing it again. The
  // connection must outlive this object, since the statement belongs to it.
  Inserter(Connection& connection, std::string_view sql) : statement_(connection.prepare(sql)) {}
  template <typename... Args>
  void operator()(Args&&... args) {
    // The statement has to be reset before new values are bound, because SQLite refuses to bind to
    // one that has already been stepped. The arguments must stand in the order of the question
    // marks in the SQL, not of its column list, where some columns have a literal instead. The row
    // is counted after run returns, so an exception leaves it out.
    statement_.reset();
    statement_.bind_all(std::forward<Args>(args)...);
    statement_.run();
    ++rows_;
  }
  std::int64_t rows() const { return rows_; }

 private:
  Statement statement_;
  std::int64_t rows_ = 0;
};

struct Options {
  fs::path output;
  // Kept as a whole number of tenths, 10 for a scale of 1, so that scaling the counts is integer
  // arithmetic without rounding.
  std::int64_t scale_tenths = 10;
  std::uint64_t seed = 1;
};

// Exits with status 2, which sets a bad command line apart from the status 1 of a failed run. As
// it does not return, the callers go on as if their check had passed.
[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "make-workspace: %s\nusage: make-workspace [--scale N] [--seed N] OUTPUT\n",
               problem.c_str());
  std::exit(2);
}

// "N" or "N.D" in tenths; at least one tenth.
std::int64_t tenths(const char* text) {
  const std::string_view value = text;
  const std::size_t dot = value.find('.');
  // Without a dot, find gives npos and substr takes the whole text. So "2" has the whole part "2"
  // and an empty decimal part.
  const std::string_view whole = value.substr(0, dot);
  const std::string_view decimal = dot == std::string_view::npos ? "" : value.substr(dot + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // digits is true for an empty text, so emptiness is tested separately: "", ".5" and "1." are
  // refused, while "1" and "1.5" pass. The limit of 9 digits keeps stoll and the multiplication by
  // ten well within 64 bits. A sign is not a digit, so a negative scale fails here too.
  if (whole.empty() || whole.size() > 9 || !digits(whole) || decimal.size() > 1 ||
      (dot != std::string_view::npos && decimal.empty()) || !digits(decimal)) {
    usage("bad value for --scale");
  }
  // "1.5" gives 1 * 10 + 5 = 15 tenths and "2" gives 20. "0" and "0.0" give 0 and are refused by
  // the next check.
  const std::int64_t result =
      std::stoll(std::string(whole)) * 10 + (decimal.empty() ? 0 : decimal[0] - '0');
  if (result < 1) usage("--scale must be at least 0.1");
  return result;
}

// Zero is accepted in spite of the name; negative numbers are not. The conversion must use at
// least one character and end at the closing zero, so an empty text and "12x" are both refused.
std::int64_t positive_number(const char* text, const char* option) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) usage(std::string("bad value for ") + option);
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  bool have_output = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given as the last argument has no value, fails this test and ends in the final
    // branch as an unexpected argument. A repeated option overrides the earlier one, while a
    // second output path is refused.
    if (arg == "--scale" && i + 1 < argc) {
      options.scale_tenths = tenths(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      // The index moves on after the call because both the value and the option's name, needed for
      // the message, are read relative to i.
      options.seed = static_cast<std::uint64_t>(positive_number(argv[i + 1], argv[i]));
      ++i;
    } else if (!arg.starts_with("--") && !have_output) {
      options.output = arg;
      have_output = true;
    } else {
      usage("unexpected argument: " + std::string(arg));
    }
  }
  if (!have_output) usage("no output path");
  return options;
}

struct Notebook {
  std::string id;
  std::string name;
  std::string path;
  std::vector<std::size_t> contexts;  // indexes into the context table
};

// Holds what later steps need of an inserted context: its id, the ids of its lists to pick from,
// and the next free order numbers. The order numbers run through the whole context, not through
// one list.
struct Context {
  std::string id;
  std::size_t notebook;
  std::vector<std::string> task_lists;
  std::vector<std::string> note_lists;
  std::int64_t next_task_order = 0;
  std::int64_t next_note_order = 0;
};

// Makes the three levels of task lists of one owner: top lists, their children, and one
// grandchild under some children. `insert` takes (id, parent id, title, order).
template <typename Insert>
std::vector<std::string> nested_lists(Random& random, int top_low, int top_high, Insert insert) {
  // A single counter runs depth first through the lists of one owner, so a parent has a lower
  // order than its descendants and no two lists share a number. For example top 0, child 1,
  // grandchild 2, child 3, next top 4. A parent is also inserted before the lists that name it.
  // The result is empty when no top list is drawn, which is possible when top_low is 0.
  std::vector<std::string> ids;
  std::int64_t order = 0;
  const std::int64_t tops = random.between(top_low, top_high);
  for (std::int64_t t = 0; t < tops; ++t) {
    std::string top = random.uuid();
    insert(top, OptText{}, title(random, 1, 3), order++);
    ids.push_back(top);
    const std::int64_t children = random.between(0, 2);
    for (std::int64_t c = 0; c < children; ++c) {
      std::string child = random.uuid();
      insert(child, OptText{top}, title(random, 1, 3), order++);
      ids.push_back(child);
      if (random.percent(50)) {
        std::string grandchild = random.uuid();
        insert(grandchild, OptText{child}, title(random, 1, 3), order++);
        ids.push_back(grandchild);
      }
    }
  }
  return ids;
}

const char* task_status(Random& random) {
  // One roll decides: 0 to 49 is completed, 50 to 84 open, 85 to 89 urgent and 90 to 99 in
  // progress, so 50, 35, 5 and 10 percent.
  const std::int64_t roll = random.below(100);
  if (roll < 50) return kTaskStatuses[3];
  if (roll < 85) return kTaskStatuses[0];
  if (roll < 90) return kTaskStatuses[1];
  return kTaskStatuses[2];
}

int generate(const Options& options) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone also counts as
  // existing. The test must come before the opening, which would otherwise work on a file that is
  // already there.
  if (fs::exists(fs::symlink_status(options.output, ec))) {
    std::fprintf(stderr, "make-workspace: %s already exists\n", options.output.c_str());
    return 1;
  }
  // Every base count is a multiple of ten, so a tenth of it is whole.
  const auto scaled = [&](std::int64_t count) { return count * options.scale_tenths / 10; };
  Random random(options.seed);

  // The opening has to come first, because the INSERT statements prepared below name tables that
  // it creates.
  Connection connection = tamsork_db::init_database_at(options.output);
  // A large page cache keeps the index pages of a million rows in memory while inserting.
  connection.execute("PRAGMA cache_size = -524288");
  // Declared after the connection and before the inserters, so on leaving the function the
  // statements are destroyed first, then the transaction, then the connection they depend on.
  tamsork_db::Transaction transaction(connection);

  // The unit of a time differs between tables, so the conversion at each call must match its
  // table. Repositories, task and note lists, and general tasks take seconds; context tasks take
  // RFC 3339 text; the other rows inserted here take milliseconds.
  Inserter insert_notebook(connection,
                           "INSERT INTO projects (id, name, path, notebook_root_name, description,"
                           " created_at, updated_at, last_opened_at, is_pinned)"
                           " VALUES (?, ?, ?, '.tamsork', ?, ?, ?, ?, ?)");
  Inserter insert_repo(connection,
                       "INSERT INTO project_repos (id, project_id, name, path, description,"
                       " order_index, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  Inserter insert_context(connection,
                          "INSERT INTO session_contexts (id, project_id, name, description, status,"
                          " tab_order, completed_at, retro, created_at, updated_at, is_welcome,"
                          " kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
  // In the list tables the title comes before the parent, whereas nested_lists passes the parent
  // before the title. The lambdas that call this inserter and its general counterpart swap the
  // two.
  Inserter insert_task_list(connection,
                            "INSERT INTO session_context_task_lists (id, context_id, title,"
                            " parent_list_id, is_collapsed, order_index, created_at, updated_at)"
                            " VALUES (?, ?, ?, ?, 0, ?, ?, ?)");
  Inserter insert_note_list(connection,
                            "INSERT INTO session_context_note_lists (id, context_id, title,"
                            " parent_list_id, is_collapsed, order_index, created_at, updated_at)"
                            " VALUES (?, ?, ?, ?, 1, ?, ?, ?)");
  Inserter insert_task(connection,
                       "INSERT INTO session_context_tasks (id, context_id, title, description,"
                       " status, completed_at, order_index, linked_task_id, list_id, created_at,"
                       " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)");
  Inserter insert_note(connection,
                       "INSERT INTO session_context_notes (id, context_id, title, description,"
                       " order_index, note_type, created_at, updated_at)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  Inserter insert_list_note(connection,
                            "INSERT INTO session_context_list_notes (list_id, note_id, created_at)"
                            " VALUES (?, ?, ?)");
  Inserter insert_document(connection,
                           "INSERT INTO session_context_documents (id, context_id, file_path,"
                           " file_name, link_type, source_path, relative_folder, order_index,"
                           " created_at, updated_at) VALUES (?, ?, ?, ?, 'file', NULL, ?, ?, ?, ?)");
  Inserter insert_linked_folder(connection,
                                "INSERT INTO session_context_linked_folders (id, context_id,"
                                " folder_path, created_at) VALUES (?, ?, ?, ?)");
  Inserter insert_general_task_list(
      connection,
      "INSERT INTO project_task_lists (id, project_id, title, parent_list_id, is_collapsed,"
      " order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, ?, ?)");
  Inserter insert_general_note_list(
      connection,
      "INSERT INTO project_note_lists (id, project_id, title, parent_list_id, is_collapsed,"
      " order_index, created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, ?, ?)");
  Inserter insert_general_task(connection,
                               "INSERT INTO project_tasks (id, project_id, title, description,"
                               " status, completed_at, order_index, list_id, created_at,"
                               " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Inserter insert_general_note(connection,
                               "INSERT INTO project_notes (id, project_id, title, description,"
                               " order_index, note_type, created_at, updated_at)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  Inserter insert_general_list_note(connection,
                                    "INSERT INTO project_list_notes (list_id, note_id, created_at)"
                                    " VALUES (?, ?, ?)");
  Inserter insert_group(connection,
                        "INSERT INTO context_groups (id, project_id, name, description, position,"
                        " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
  Inserter insert_member(connection,
                         "INSERT INTO context_group_members (id, group_id, context_id, position,"
                         " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
  Inserter insert_global_group(connection,
                               "INSERT INTO global_groups (id, name, description, position,"
                               " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
  Inserter insert_global_member(connection,
                                "INSERT INTO global_group_members (id, group_id, context_id,"
                                " position, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
  Inserter insert_marker(connection,
                         "INSERT INTO markers (id, project_id, entity_path, entity_type, color,"
                         " label, description, created_at) VALUES (?, ?, ?, ?, ?, ?, NULL, ?)");
  Inserter insert_fm_document(connection,
                              "INSERT INTO fm_documents (id, project_id, project_path,"
                              " resource_path, resource_name, resource_type, frontmatter_json,"
                              " frontmatter_hash, indexed_at, updated_at)"
                              " VALUES (?, ?, ?, ?, ?, 'file', ?, ?, ?, ?)");
  Inserter insert_fm_property(connection,
                              "INSERT INTO fm_properties (id, doc_id, project_id, key_root,"
                              " key_path, value_type, value_text, value_text_norm, value_num,"
                              " value_bool, value_json, ordinal, depth, value_hash)"
                              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?)");

  // Notebooks: sizes follow a Zipf-like curve, as real workspaces have a few large notebooks
  // and many small ones.
  constexpr std::int64_t kNotebooks = 50;
  // weights runs parallel to notebooks: entry n sets the share of notebook n when contexts,
  // general tasks and general notes are divided.
  std::vector<Notebook> notebooks;
  std::vector<double> weights;
  for (std::int64_t n = 0; n < kNotebooks; ++n) {
    Notebook notebook;
    notebook.id = random.uuid();
    // The number at the end keeps names distinct even when two notebooks draw the same words.
    notebook.name = title(random, 1, 2) + " " + std::to_string(n + 1);
    std::string slug = "notebook-" + std::to_string(n + 1);
    notebook.path = "/home/bench/work/" + slug;
    const Times t = times(random);
    // Adding n milliseconds makes the update times differ between notebooks even if two drew the
    // same second: n stays below 1000 and the rest is a multiple of 1000. An order by updated_at
    // therefore has no ties.
    insert_notebook(notebook.id, notebook.name, notebook.path,
                    random.percent(50) ? OptText{sentence_text(random, 4, 10)} : OptText{},
                    t.created * 1000, t.updated * 1000 + n, OptInt{t.updated * 1000},
                    static_cast<std::int64_t>(random.percent(10)));
    const std::int64_t repos = random.between(1, 3);
    for (std::int64_t r = 0; r < repos; ++r) {
      const std::string repo = slug + "-repo-" + std::to_string(r + 1);
      insert_repo(random.uuid(), notebook.id, repo, "/home/bench/src/" + repo,
                  random.percent(30) ? OptText{sentence_text(random, 3, 6)} : OptText{}, r,
                  t.created, t.updated);
    }
    // The weight falls with rank: 1 for the first notebook, about 0.62 for the second and about
    // 0.06 for the fiftieth, so the largest weight is some fifteen times the smallest.
    weights.push_back(1.0 / std::pow(static_cast<double>(n + 1), 0.7));
    notebooks.push_back(std::move(notebook));
  }
  // The size order is not the listing order.
  for (std::size_t i = weights.size(); i > 1; --i) {
    std::swap(weights[i - 1], weights[static_cast<std::size_t>(random.below(static_cast<std::int64_t>(i)))]);
  }

  // Contexts: about 60% active, 10% next, 20% archived, 10% completed.
  const std::vector<std::int64_t> contexts_per_notebook = apportion(scaled(2000), weights, 3);
  std::vector<Context> contexts;
  for (std::size_t n = 0; n < notebooks.size(); ++n) {
    std::set<std::string> names;
    std::int64_t next_tab = 0;
    for (std::int64_t k = 0; k < contexts_per_notebook[n]; ++k) {
      const std::int64_t roll = random.below(100);
      const char* status = roll < 60   ? kContextStatuses[0]
                           : roll < 70 ? kContextStatuses[1]
                           : roll < 90 ? kContextStatuses[2]
                                       : kContextStatuses[3];
      // Compares pointers, which works because status was just taken from this array.
      const bool active = status == kContextStatuses[0];
      std::string name = title(random, 2, 4);
      // The insert both tests the name and records it. On a clash a new title is drawn and gets a
      // number, 2, then 3 and so on, until it is new. The set is made afresh per notebook, so two
      // notebooks may share a context name.
      for (int suffix = 2; !names.insert(name).second; ++suffix) {
        name = title(random, 2, 4) + " " + std::to_string(suffix);
      }
      const Times t = times(random);
      Context context{random.uuid(), n, {}, {}, 0, 0};
      // Active contexts carry the numbers 0, 1, 2 … of their notebook's tab strip, so the
      // file is already as the opening would number it.
      insert_context(context.id, notebooks[n].id, name,
                     random.percent(70) ? OptText{sentence_text(random, 6, 20)} : OptText{}, status,
                     active ? OptInt{next_tab++} : OptInt{},
                     status == kContextStatuses[3] ? OptInt{t.updated * 1000} : OptInt{},
                     status == kContextStatuses[3] && random.percent(50)
                         ? OptText{sentence_text(random, 10, 30)}
                         : OptText{},
                     t.created * 1000, t.updated * 1000,
                     random.percent(80) ? OptText{kKinds[random.below(4)]} : OptText{});
      // The size is read before the push, so it is the index the context is about to take. Indexes
      // stay valid while the vector grows, which pointers would not.
      notebooks[n].contexts.push_back(contexts.size());
      contexts.push_back(std::move(context));
    }
  }

  // Lists of every context: task lists three levels deep, note lists two.
  for (Context& context : contexts) {
    const Times t = times(random);
    context.task_lists = nested_lists(random, 0, 3, [&](const std::string& id, const OptText& parent,
                                                        const std::string& list_title,
                                                        std::int64_t order) {
      insert_task_list(id, context.id, list_title, parent, order, t.created, t.updated);
    });
    const std::int64_t note_lists = random.between(0, 2);
    for (std::int64_t l = 0; l < note_lists; ++l) {
      std::string top = random.uuid();
      // The top list takes the even number l * 2 and its possible child the odd one after it, so
      // with two top lists the orders are 0, 1, 2 and 3. A top list without a child leaves a gap,
      // but the order still rises.
      insert_note_list(top, context.id, title(random, 1, 3), OptText{}, l * 2, t.created,
                       t.updated);
      context.note_lists.push_back(top);
      if (random.percent(40)) {
        std::string child = random.uuid();
        insert_note_list(child, context.id, title(random, 1, 3), OptText{top}, l * 2 + 1,
                         t.created, t.updated);
        context.note_lists.push_back(child);
      }
    }
  }

  // Context tasks and notes, unevenly spread over the contexts.
  std::vector<double> context_weights;
  // Squaring a number from 1 to 10 gives weights from 1 to 100, so some contexts are far heavier
  // than others. Tasks and notes use the same weights, so a context heavy in one is heavy in the
  // other. With a minimum of 0 a light context may end up with no notes.
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    const double w = static_cast<double>(random.between(1, 10));
    context_weights.push_back(w * w);
  }
  const auto tasks_per_context = apportion(scaled(100000), context_weights, 0);
  const auto notes_per_context = apportion(scaled(40000), context_weights, 0);
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    Context& context = contexts[i];
    for (std::int64_t k = 0; k < tasks_per_context[i]; ++k) {
      const Times t = times(random);
      const char* status = task_status(random);
      const bool completed = status == kTaskStatuses[3];
      OptText list;
      // The emptiness test comes first, because a context may have drawn no task lists and
      // below(0) would give index 0 of an empty vector. A task without a list keeps list_id null.
      if (!context.task_lists.empty() && random.percent(70)) {
        list = context.task_lists[static_cast<std::size_t>(
            random.below(static_cast<std::int64_t>(context.task_lists.size())))];
      }
      // The order number comes from the context's counter and is given out whether or not the task
      // has a list, so tasks in one list have rising numbers with gaps. completed_at is set for
      // completed tasks alone and equals the update time.
      insert_task(random.uuid(), context.id, title(random, 3, 8),
                  random.percent(45) ? OptText{sentence_text(random, 8, 40)} : OptText{}, status,
                  completed ? OptText{rfc3339(t.updated)} : OptText{}, context.next_task_order++,
                  list, rfc3339(t.created), rfc3339(t.updated));
    }
    for (std::int64_t k = 0; k < notes_per_context[i]; ++k) {
      const Times t = times(random);
      const std::string note = random.uuid();
      // About three in ten notes have a null order. The counter advances just for the others, so
      // the numbers in a context run on without gaps.
      insert_note(note, context.id, title(random, 3, 8),
                  random.percent(80) ? OptText{sentence_text(random, 10, 60)} : OptText{},
                  random.percent(70) ? OptInt{context.next_note_order++} : OptInt{},
                  kNoteTypes[random.below(8)], t.created * 1000, t.updated * 1000);
      // The link to a list is a row of its own, so it follows the insert of the note whose id it
      // carries.
      if (!context.note_lists.empty() && random.percent(40)) {
        insert_list_note(context.note_lists[static_cast<std::size_t>(random.below(
                             static_cast<std::int64_t>(context.note_lists.size())))],
                         note, t.updated * 1000);
      }
    }
  }

  // Linked files and folders of contexts; paths are notebook-relative, as the app stores them.
  for (std::int64_t d = 0; d < scaled(5000); ++d) {
    const Context& context = contexts[static_cast<std::size_t>(
        random.below(static_cast<std::int64_t>(contexts.size())))];
    const Times t = times(random);
    const std::string folder = "docs/" + std::string(kWords[random.below(kWordCount)]);
    const std::string file = "doc-" + std::to_string(d + 1) + ".md";
    // The order index is d, which counts over the whole workspace, so the documents of one context
    // have rising numbers with gaps. The number in the file name keeps paths distinct even when
    // two documents share a folder.
    insert_document(random.uuid(), context.id, folder + "/" + file, file, folder, d,
                    t.created * 1000, t.updated * 1000);
  }
  for (std::int64_t f = 0; f < scaled(400); ++f) {
    const Context& context = contexts[static_cast<std::size_t>(
        random.below(static_cast<std::int64_t>(contexts.size())))];
    insert_linked_folder(random.uuid(), context.id, "folders/folder-" + std::to_string(f + 1),
                         times(random).created * 1000);
  }

  // General (notebook-scope) lists, tasks and notes, in proportion to the notebooks' sizes.
  const auto general_tasks = apportion(scaled(20000), weights, 10);
  const auto general_notes = apportion(scaled(10000), weights, 5);
  for (std::size_t n = 0; n < notebooks.size(); ++n) {
    const Notebook& notebook = notebooks[n];
    const Times lt = times(random);
    const auto task_lists = nested_lists(random, 2, 4, [&](const std::string& id,
                                                          const OptText& parent,
                                                          const std::string& list_title,
                                                          std::int64_t order) {
      insert_general_task_list(id, notebook.id, list_title, parent, order, lt.created, lt.updated);
    });
    std::vector<std::string> note_lists;
    for (std::int64_t l = 0; l < 3; ++l) {
      // The id is stored before the insert so that it can be picked for notes below. These three
      // lists have no parent and no children, unlike the task lists above.
      note_lists.push_back(random.uuid());
      insert_general_note_list(note_lists.back(), notebook.id, title(random, 1, 3), OptText{}, l,
                               lt.created, lt.updated);
    }
    for (std::int64_t k = 0; k < general_tasks[n]; ++k) {
      const Times t = times(random);
      const char* status = task_status(random);
      OptText list;
      if (!task_lists.empty() && random.percent(60)) {
        list = task_lists[static_cast<std::size_t>(
            random.below(static_cast<std::int64_t>(task_lists.size())))];
      }
      insert_general_task(random.uuid(), notebook.id, title(random, 3, 8),
                          random.percent(40) ? OptText{sentence_text(random, 8, 40)} : OptText{},
                          status, status == kTaskStatuses[3] ? OptInt{t.updated} : OptInt{}, k,
                          list, t.created, t.updated);
    }
    for (std::int64_t k = 0; k < general_notes[n]; ++k) {
      const Times t = times(random);
      const std::string note = random.uuid();
      // The order is the loop index, so the notes drawn without one leave gaps in the numbers,
      // unlike context notes with their own counter.
      insert_general_note(note, notebook.id, title(random, 3, 8),
                          random.percent(80) ? OptText{sentence_text(random, 10, 60)} : OptText{},
                          random.percent(70) ? OptInt{k} : OptInt{}, kNoteTypes[random.below(8)],
                          t.created * 1000, t.updated * 1000);
      if (random.percent(30)) {
        insert_general_list_note(note_lists[static_cast<std::size_t>(random.below(3))], note,
                                 t.updated * 1000);
      }
    }
  }

  // Groups: about one per ten contexts of a notebook, each with two to six of its contexts;
  // a few workspace-wide groups across notebooks.
  for (const Notebook& notebook : notebooks) {
    const auto& members = notebook.contexts;
    // Whole tenths with a floor of one: 47 contexts give 4 groups, 3 contexts give 1.
    const std::int64_t count = std::max<std::int64_t>(1, static_cast<std::int64_t>(members.size()) / 10);
    std::set<std::string> names;
    for (std::int64_t g = 0; g < count; ++g) {
      std::string name = title(random, 1, 3);
      for (int suffix = 2; !names.insert(name).second; ++suffix) {
        name = title(random, 1, 3) + " " + std::to_string(suffix);
      }
      const Times t = times(random);
      const std::string group = random.uuid();
      insert_group(group, notebook.id, name,
                   random.percent(50) ? OptText{sentence_text(random, 4, 12)} : OptText{}, g,
                   t.created * 1000, t.updated * 1000);
      std::set<std::size_t> chosen;
      // The size is capped at the number of contexts in the notebook. Without the cap, a notebook
      // of 3 contexts that drew 6 would keep the loop below running forever, as the set could not
      // grow past 3.
      const std::int64_t size = std::min<std::int64_t>(random.between(2, 6),
                                                       static_cast<std::int64_t>(members.size()));
      while (static_cast<std::int64_t>(chosen.size()) < size) {
        chosen.insert(members[static_cast<std::size_t>(
            random.below(static_cast<std::int64_t>(members.size())))]);
      }
      std::int64_t position = 0;
      // The set yields its indexes in rising order, so positions follow the order in which the
      // contexts were created, not the order in which they were drawn.
      for (std::size_t c : chosen) {
        insert_member(random.uuid(), group, contexts[c].id, position++, t.created * 1000,
                      t.updated * 1000);
      }
    }
  }
  for (std::int64_t g = 0; g < scaled(10); ++g) {
    const Times t = times(random);
    const std::string group = random.uuid();
    insert_global_group(group, "Workspace " + title(random, 1, 2) + " " + std::to_string(g + 1),
                        OptText{}, g, t.created * 1000, t.updated * 1000);
    std::set<std::size_t> chosen;
    // No cap is needed here: the smallest scale has 200 contexts, well over the 8 distinct ones a
    // group may ask for.
    const std::int64_t size = random.between(4, 8);
    while (static_cast<std::int64_t>(chosen.size()) < size) {
      chosen.insert(static_cast<std::size_t>(random.below(static_cast<std::int64_t>(contexts.size()))));
    }
    std::int64_t position = 0;
    for (std::size_t c : chosen) {
      insert_global_member(random.uuid(), group, contexts[c].id, position++, t.created * 1000,
                           t.updated * 1000);
    }
  }

  // Markers on notebook files and folders, one per distinct path of a notebook.
  constexpr const char* kColors[] = {"gray", "red", "green", "blue", "yellow"};
  for (std::int64_t m = 0; m < scaled(2000); ++m) {
    // Markers go round the notebooks in turn, so the count per notebook is even: 2000 markers give
    // 40 each. The number m + 1 in the path keeps the paths distinct.
    const Notebook& notebook = notebooks[static_cast<std::size_t>(m % kNotebooks)];
    const bool folder = random.percent(30);
    insert_marker(random.uuid(), notebook.id,
                  folder ? "folders/marked-" + std::to_string(m + 1)
                         : "docs/marked-" + std::to_string(m + 1) + ".md",
                  folder ? "folder" : "file", kColors[random.below(5)],
                  random.percent(50) ? OptText{title(random, 1, 2)} : OptText{},
                  times(random).created * 1000);
  }

  // Front-matter index rows: one document per linked file's worth, four properties each.
  for (std::int64_t d = 0; d < scaled(5000); ++d) {
    const Notebook& notebook = notebooks[static_cast<std::size_t>(random.below(kNotebooks))];
    const Times t = times(random);
    const std::string doc = random.uuid();
    const std::string name = "page-" + std::to_string(d + 1) + ".md";
    const std::string status = random.percent(50) ? "draft" : "final";
    const std::string topic = std::string(kWords[random.below(kWordCount)]);
    const std::int64_t priority = random.between(1, 5);
    const bool reviewed = random.percent(50);
    // The text is put together by hand without escaping, which holds because status and topic come
    // from fixed words with no quotes or backslashes. A result looks like
    // {"status":"draft","topic":"cache","priority":3,"reviewed":true}.
    const std::string json = "{\"status\":\"" + status + "\",\"topic\":\"" + topic +
                             "\",\"priority\":" + std::to_string(priority) +
                             ",\"reviewed\":" + (reviewed ? "true" : "false") + "}";
    insert_fm_document(doc, notebook.id, notebook.path, "pages/" + name, name, json,
                       "h" + std::to_string(random.next()), t.created * 1000, t.updated * 1000);
    // Each property fills the value column of its type and value_json, and leaves the other typed
    // columns null. A string goes into both text columns unchanged, since the words are already
    // lower case, while its JSON form keeps the quotes. The last value is the type's letter and
    // the value, such as s:draft, n:3 or b:1. These rows must agree with the JSON stored for the
    // document.
    insert_fm_property(random.uuid(), doc, notebook.id, "status", "status", "string",
                       OptText{status}, OptText{status}, std::nullopt, std::nullopt,
                       OptText{"\"" + status + "\""}, "s:" + status);
    insert_fm_property(random.uuid(), doc, notebook.id, "topic", "topic", "string",
                       OptText{topic}, OptText{topic}, std::nullopt, std::nullopt,
                       OptText{"\"" + topic + "\""}, "s:" + topic);
    insert_fm_property(random.uuid(), doc, notebook.id, "priority", "priority", "number",
                       OptText{}, OptText{}, static_cast<double>(priority), std::nullopt,
                       OptText{std::to_string(priority)}, "n:" + std::to_string(priority));
    insert_fm_property(random.uuid(), doc, notebook.id, "reviewed", "reviewed", "boolean",
                       OptText{}, OptText{}, std::nullopt, OptInt{reviewed ? 1 : 0},
                       OptText{reviewed ? "true" : "false"}, reviewed ? "b:1" : "b:0");
  }

  // Every tab is numbered 0 to n-1 already; this drops the markers its inserts left, so that
  // the first opening finds nothing to do, as on a file the program itself wrote.
  tamsork_db::settle_tab_order_markers(connection);

  // The opening stamped its own rows with the clock; the fixed instant makes the whole file
  // the same for the same seed.
  connection.execute("UPDATE user_profile SET created_at = " + std::to_string(kEpoch * 1000) +
                     ", updated_at = " + std::to_string(kEpoch * 1000) +
                     "; UPDATE integration_preferences SET updated_at = " +
                     std::to_string(kEpoch * 1000) +
                     "; UPDATE migration_markers SET applied_at = " + std::to_string(kEpoch));
  // The commit comes after the tab markers are settled and the clock times overwritten, so those
  // changes land together with the rows. An exception before this point leaves the function
  // without reaching it.
  transaction.commit();

  // The figures for rows come from the inserters' own counters, not from queries. The casts to
  // long long match %lld on platforms where int64_t is a plain long.
  std::printf("%s: %zu notebooks, %zu contexts, %lld context tasks in %lld task lists,"
              " %lld context notes, %lld general tasks, %lld general notes, %lld linked files,"
              " %lld linked folders, %lld group members, %lld markers, %lld front-matter rows\n",
              options.output.c_str(), notebooks.size(), contexts.size(),
              static_cast<long long>(insert_task.rows()),
              static_cast<long long>(insert_task_list.rows()),
              static_cast<long long>(insert_note.rows()),
              static_cast<long long>(insert_general_task.rows()),
              static_cast<long long>(insert_general_note.rows()),
              static_cast<long long>(insert_document.rows()),
              static_cast<long long>(insert_linked_folder.rows()),
              static_cast<long long>(insert_member.rows() + insert_global_member.rows()),
              static_cast<long long>(insert_marker.rows()),
              static_cast<long long>(insert_fm_document.rows() + insert_fm_property.rows()));
  return 0;
}

}  // namespace

// Exceptions from the library or the file system end here as a message and status 1, the same
// status as for an output that already exists. A bad command line does not pass through the
// handler, as usage exits directly with 2.
int main(int argc, char** argv) {
  try {
    return generate(parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-workspace: %s\n", error.what());
    return 1;
  }
}
