/*
 * Passes JSON texts to the reader of clone records and checks what comes back, then writes the
 * records out again and compares the text. One sample holding a full and a sparse record serves
 * both directions, so a change to it affects both tests. Text that is not a list of complete
 * records must raise CloneRecordFormatError with a message saying where or why.
 */
#include <gtest/gtest.h>

#include <string>

#include "tamsork_db/project_clones.hpp"

namespace tamsork_db {
namespace {

// The first record fills the optional fields and adds a key the record has no place for, `extra`.
// The second has a null `gitBranch` and no `gitTag` or `metadata` at all.
constexpr const char* kFull = R"([
  {"id": "c1", "name": "First", "description": "d", "gitUrl": "u", "gitCommit": "abc",
   "gitBranch": "main", "gitTag": "v1", "tags": ["x", "y"], "createdAt": "2024",
   "metadata": {"k": 1}, "extra": true},
  {"id": "c2", "name": "Second", "description": "", "gitUrl": "u2", "gitCommit": "def",
   "gitBranch": null, "tags": [], "createdAt": "later"}
])";

TEST(CloneRecordsTest, ReadsRecordsInFileOrder) {
  const auto clones = read_clone_metadata(kFull);
  // ASSERT ends the test here on a wrong count, since indexing a shorter vector below would be
  // undefined.
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_EQ(clones[0].id, "c1");
  EXPECT_EQ(clones[0].git_branch, "main");
  EXPECT_EQ(clones[0].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(clones[0].metadata, JsonObject({{"k", 1}}));
  EXPECT_EQ(clones[1].id, "c2");
  EXPECT_EQ(clones[1].git_branch, std::nullopt);
  EXPECT_EQ(clones[1].metadata, std::nullopt);
}

TEST(CloneRecordsTest, SerialisesInOrderLeavingOutWhatIsNone) {
  const auto clones = read_clone_metadata(kFull);
  // Compared as text, so the key order counts too; `extra` does not come back.
  EXPECT_EQ(serialize_clone_metadata(clones[0]).dump(),
            R"({"id":"c1","name":"First","description":"d","gitUrl":"u","gitCommit":"abc",)"
            R"("gitBranch":"main","gitTag":"v1","tags":["x","y"],"createdAt":"2024",)"
            R"("metadata":{"k":1}})");
  // An empty list is still written as `[]`, while the null branch loses its key.
  EXPECT_EQ(serialize_clone_metadata(clones[1]).dump(),
            R"({"id":"c2","name":"Second","description":"","gitUrl":"u2","gitCommit":"def",)"
            R"("tags":[],"createdAt":"later"})");
}

TEST(CloneRecordsTest, EmptyArrayIsNoRecords) { EXPECT_TRUE(read_clone_metadata(" [ ] ").empty()); }

TEST(CloneRecordsTest, RefusesWhatIsNoListOfRecords) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the reader's description
  };
  const Case cases[] = {
      {"", "line 1, column 1"},
      {"   \n", "line 2"},
      {"{}", "expected a sequence"},
      {"[{\"id\":\"a\",\"name\":\"n\",\"description\":\"d\",\"gitUrl\":\"u\",\"gitCommit\":\"c\","
       "\"createdAt\":\"t\"}]",
       "missing field `tags` at line 1 column"},
      {"[{\"id\":\"a\",\"name\":\"n\",\"description\":\"d\",\"gitUrl\":\"u\",\"gitCommit\":\"c\","
       "\"tags\":[]},\n {}]",
       "missing field `createdAt` at line 1 column"},
      {"[{\"id\":\"a\",\"name\":\"n\",\"description\":\"d\",\"gitUrl\":\"u\",\"gitCommit\":\"c\","
       "\"tags\":[], \"createdAt\":\"t\"},\n {\"id\": 3}]",
       "invalid type: number in `id`, expected a string at line 2 column"},
      {"[{\"id\":\"a\",\"name\":\"n\",\"description\":\"d\",\"gitUrl\":\"u\",\"gitCommit\":\"c\","
       "\"tags\":[1], \"createdAt\":\"t\"}]",
       "in `tags`, expected a string"},
      {"[1]", "expected struct CloneMetadata"},
  };
  for (const Case& c : cases) {
    try {
      read_clone_metadata(c.text);
      // ADD_FAILURE does not leave the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const CloneRecordFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

}  // namespace
}  // namespace tamsork_db
