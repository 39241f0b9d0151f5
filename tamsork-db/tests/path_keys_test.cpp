// The path rules of the database's own queries.

#include "tamsork_db/path_keys.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsork_db {
namespace {

// Were the backslash handled last, the ones just put before % and _ would be doubled as well,
// giving 50\\% instead of 50\%.
TEST(PathKeysTest, LikePatternsEscapeBackslashFirst) {
  EXPECT_EQ(escape_like_pattern("50%_a\\b"), "50\\%\\_a\\\\b");
  EXPECT_EQ(escape_like_pattern("plain text"), "plain text");
  EXPECT_EQ(tamsork_notebook::replace_char_with_pair("a-b-", '-', "+="), "a+=b+=");
}

TEST(PathKeysTest, StoredPathsResolveAgainstTheNotebookAsValidText) {
  const NotebookRef notebook{"p", "/w/proj", ".tamsork"};
  EXPECT_EQ(resolved_path_text(notebook, "docs/a.md"), "/w/proj/.tamsork/docs/a.md");
  EXPECT_EQ(resolved_path_text(notebook, "/abs/b.md"), "/abs/b.md");
  // The byte 0xFF cannot occur in valid UTF-8, so it must not reach the resolved text.
  EXPECT_EQ(resolved_path_text(notebook, "bad\xff.md").find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace tamsork_db
