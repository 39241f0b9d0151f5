/*
 * Pins the exact JSON text that the field helpers produce, by building an object and comparing its
 * whole dump with a literal. Each helper takes the object by reference and appends one key, so the
 * order of the calls is the order of the keys in the expected text. The tests go from scalars to
 * nested objects and then to arrays of whole records. An absent value is written as null in most
 * shapes but left out inside an issue.
 */
#include "tamsork_db/json_fields.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tamsork_db/entities/context_content.hpp"

namespace tamsork_db {
namespace {

TEST(JsonFieldsTest, ScalarsKeepTheirOrderAndWriteAbsentValuesAsNull) {
  // The keys z, a, m are deliberately out of alphabetical order, so an object type that sorts its
  // keys would fail the comparison.
  JsonObject object = JsonObject::object();
  json_field_string(object, "z", "text");
  json_field_bool(object, "a", false);
  json_field_i32(object, "m", -7);
  // The two 64-bit extremes catch a narrowing on the way out: a double keeps only 53 bits of
  // precision, and the unsigned maximum read as signed would print -1.
  json_field_i64(object, "big", std::numeric_limits<std::int64_t>::min());
  json_field_u64(object, "u", std::numeric_limits<std::uint64_t>::max());
  json_field_opt_string(object, "s", std::nullopt);
  json_field_opt_i32(object, "i", std::nullopt);
  // The same kind of helper with a value present: -1 must come out as a number and not be taken
  // for a missing value.
  json_field_opt_int64(object, "l", -1);
  json_field_strings(object, "none", {});
  // These helpers take no key, because the names "metadata", "type" and "bytes" are fixed inside
  // them.
  json_field_metadata(object, std::nullopt);
  json_field_type(object, "file");
  json_field_bytes(object, 42);
  EXPECT_EQ(object.dump(),
            R"({"z":"text","a":false,"m":-7,"big":-9223372036854775808,)"
            R"("u":18446744073709551615,"s":null,"i":null,"l":-1,"none":[],"metadata":null,)"
            R"("type":"file","bytes":42})");
}

TEST(JsonFieldsTest, NestedShapes) {
  struct Case {
    std::optional<ContextDocumentIssue> issue;
    const char* expected;
  };
  // A missing issue gives null for the whole key, while a missing message or candidate path inside
  // an issue drops its key altogether.
  const Case cases[] = {
      {std::nullopt, R"({"issue":null})"},
      {ContextDocumentIssue{"missing", std::nullopt, std::nullopt},
       R"({"issue":{"status":"missing"}})"},
      {ContextDocumentIssue{"moved", "gone", "b.md"},
       R"({"issue":{"status":"moved","message":"gone","candidatePath":"b.md"}})"},
      {ContextDocumentIssue{"moved", std::nullopt, "b.md"},
       R"({"issue":{"status":"moved","candidatePath":"b.md"}})"},
  };
  for (const auto& c : cases) {
    JsonObject object = JsonObject::object();
    json_field_issue(object, c.issue);
    EXPECT_EQ(object.dump(), c.expected);
  }

  JsonObject object = JsonObject::object();
  json_field_linked_paths(object, {{"docs/a.md", "file"}, {"src", "folder"}});
  json_field_counts(object, {1, 2, 3, 4});
  EXPECT_EQ(object.dump(), R"({"linkedPaths":[{"path":"docs/a.md","pathType":"file"},)"
                           R"({"path":"src","pathType":"folder"}],)"
                           R"("counts":{"projects":1,"contexts":2,"notes":3,"tasks":4}})");
}

TEST(JsonFieldsTest, RecordArrays) {
  ContextTask task{"t1",
                   "c1",
                   "Ship",
                   std::nullopt,
                   "completed",
                   "l1",
                   "2025-03-04T09:05:07+00:00",
                   2,
                   std::nullopt,
                   "2025-03-01T00:00:00+00:00",
                   "2025-03-04T09:05:07.120+00:00"};
  ContextTaskList list{"l1", "c1", "Now", std::nullopt, false, 0, 10, 20};
  // The ten row fields are assigned through the base class, and the derived part keeps its
  // defaults. In the expected text the absent source path is null, but the empty relative folder
  // stays "".
  ContextDocument document;
  static_cast<ContextDocumentRow&>(document) = {"d1",         "c1", "a.md", "a.md", "file",
                                                std::nullopt, "",   0,      1,      2};
  JsonObject object = JsonObject::object();
  json_field_tasks(object, {task});
  json_field_lists(object, std::vector<ContextTaskList>{list});
  json_field_documents(object, {document});
  // An empty vector still writes its key, with [] as the value.
  json_field_notes(object, {});
  EXPECT_EQ(object.dump(),
            R"({"tasks":[{"id":"t1","contextId":"c1","title":"Ship","description":null,)"
            R"("status":"completed","listId":"l1","completedAt":"2025-03-04T09:05:07+00:00",)"
            R"("orderIndex":2,"linkedTaskId":null,"createdAt":"2025-03-01T00:00:00+00:00",)"
            R"("updatedAt":"2025-03-04T09:05:07.120+00:00"}],)"
            R"("lists":[{"id":"l1","contextId":"c1","title":"Now","parentListId":null,)"
            R"("isCollapsed":false,"orderIndex":0,"createdAt":10,"updatedAt":20}],)"
            R"("documents":[{"id":"d1","contextId":"c1","filePath":"a.md","fileName":"a.md",)"
            R"("linkType":"file","sourcePath":null,"relativeFolder":"","orderIndex":0,)"
            R"("createdAt":1,"updatedAt":2}],"notes":[]})");
}

}  // namespace
}  // namespace tamsork_db
