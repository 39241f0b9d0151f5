#pragma once

// A workspace for running the built tool end to end: a fresh folder ($ROOT) with HOME at
// $ROOT/home, the database at $HOME/.tamsork/tamsork.db built from a SQL fixture, transcripts
// (transcript.hpp) run with the workspace's placeholders filled in, and the rows read back.
//
// Placeholders: in SQL fixtures $ROOT becomes the workspace folder as a quoted SQL literal; in
// transcripts $ROOT and $HOME become the folders and $FIXTURES the fixtures folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tamsork_db/lib.hpp"
#include "tamsork_db/sql_literal.hpp"
#include "tamsork_system/process.hpp"
#include "test_support.hpp"
#include "transcript.hpp"

namespace tamsork::cli::testing {

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` to `file`, making its folder first.
inline void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out << text;
}

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(TAMSORK_CLI_FIXTURES_DIR) / name;
}

class ToolWorkspace : public ::testing::Test {
 protected:
  using Rows = tamsork_db::testing::Rows;

  ToolWorkspace() : root_(std::filesystem::canonical(dir_.path())), home_(root_ / "home") {
    std::filesystem::create_directories(home_ / ".tamsork");
  }

  std::filesystem::path database() const { return home_ / ".tamsork" / "tamsork.db"; }

  tamsork_db::Connection open() const {
    return tamsork_db::Connection::open(database(), tamsork_db::OpenMode::read_write);
  }

  // A new database with the full schema and the rows of a SQL fixture.
  void build_database(const std::string& fixture) {
    auto db = tamsork_db::testing::migrated_database_at(database());
    db.execute(fixture_sql(fixture));
  }

  // More rows from a SQL fixture on the database built before.
  void apply_sql(const std::string& fixture) { open().execute(fixture_sql(fixture)); }

  Rows rows(const std::string& sql) const {
    auto db = open();
    return tamsork_db::testing::query(db, sql);
  }

  // Every row of each table as "<table>: <row>", ordered by `order_by`: a whole state to compare
  // before and after a write that must change nothing.
  Rows rows_of_tables(const std::vector<std::string>& tables,
                      const std::string& order_by = "1, 2") const {
    Rows all;
    for (const std::string& table : tables) {
      for (std::string& row : rows("SELECT * FROM \"" + table + "\" ORDER BY " + order_by)) {
        all.push_back(table + ": " + row);
      }
    }
    return all;
  }

  // Every row of the notes, tasks and lists of both scopes (contexts' and notebooks' general
  // ones), after those of `first_tables`.
  Rows note_and_task_rows(std::vector<std::string> first_tables = {}) const {
    for (const char* table :
         {"session_context_notes", "session_context_list_notes", "session_context_note_lists",
          "session_context_tasks", "session_context_task_lists", "project_notes",
          "project_list_notes", "project_note_lists", "project_tasks", "project_task_lists"}) {
      first_tables.emplace_back(table);
    }
    return rows_of_tables(first_tables);
  }

  // A small file at `relative` under $ROOT, its folders made.
  void touch(const std::string& relative) const { write_file(root_ / relative, "x"); }

  std::string substituted(const std::string& text) const {
    return replace_all(
        replace_all(replace_all(text, "$ROOT", root_.string()), "$HOME", home_.string()),
        "$FIXTURES", TAMSORK_CLI_FIXTURES_DIR);
  }

  // Runs every case of the transcript fixture `name` with HOME set.
  void check_transcript(const std::string& name, const system::ProcessOptions& options = {}) {
    tamsork_db::testing::ScopedEnv home("HOME", home_.string());
    expect_transcript(
        name,
        read_transcript(fixture_path(name),
                        [this](const std::string& text) { return substituted(text); }),
        options);
  }

  system::ProcessResult run(const std::vector<std::string>& args) const {
    tamsork_db::testing::ScopedEnv home("HOME", home_.string());
    return system::run_process(TAMSORK_BIN, args);
  }

  tamsork_db::testing::TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path home_;

 private:
  std::string fixture_sql(const std::string& fixture) const {
    return replace_all(read_file(fixture_path(fixture)), "$ROOT",
                       tamsork_db::quote_sql_literal(root_.string()));
  }
};

// The workspace of one family of writes: the database from <family>.sql, the Atlas notebook's
// folder $ROOT/atlas/.tamsork, and the transcripts <family>.<part>.tesh.
class WriteFamilyWorkspace : public ToolWorkspace {
 protected:
  explicit WriteFamilyWorkspace(std::string family) : family_(std::move(family)) {
    std::filesystem::create_directories(root_ / "atlas" / ".tamsork");
    build_database(family_ + ".sql");
  }

  // Runs <family>.<part>.tesh.
  void check_transcript(const std::string& part) {
    ToolWorkspace::check_transcript(family_ + "." + part + ".tesh");
  }

 private:
  std::string family_;
};

}  // namespace tamsork::cli::testing
