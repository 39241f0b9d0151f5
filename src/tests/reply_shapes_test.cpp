// The records that replies carry whole, as their serialisers write them, against the reference
// list of their keys (fixtures/reply_shapes.tsv) from which the page's reply types are
// generated; and the reference list of what each command replies (fixtures/command_replies.tsv)
// against the command table and the replies of real calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "command_harness.hpp"
#include "commands/command_table.hpp"
#include "tamsork_db/clip_operations.hpp"
#include "tamsork_db/context_link_maintenance.hpp"
#include "tamsork_db/context_link_operations.hpp"
#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/entities/project_notes.hpp"
#include "tamsork_db/entities/session_context.hpp"
#include "tamsork_db/entity_json.hpp"
#include "tamsork_db/group_operations.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_db/project_repo_operations.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::JsonObject;

// A record's serialised form twice: with every value that may be absent left out, and with
// every one of them given.
struct Samples {
  JsonObject bare;
  JsonObject full;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The samples of an entity record through its serialiser: the full one sets each optional
// column to its type's empty value.
template <typename Record>
Samples entity_samples(JsonObject (*serialize)(const Record&)) {
  Record bare{};
  Record full{};
  tamsork_db::entities::for_each_field<Record>([&](auto, const auto& f) {
    auto& value = full.*(f.member);
    using T = std::decay_t<decltype(value)>;
    if constexpr (IsOptional<T>::value) value = typename T::value_type{};
  });
  return {serialize(bare), serialize(full)};
}

template <typename Record>
JsonObject serialize_as_entity(const Record& record) {
  return tamsork_db::entities::serialize_entity(record);
}

// The samples of a record of any other serialiser: `fill` gives every optional member a value.
template <typename Record>
Samples samples_of(JsonObject (*serialize)(const Record&), void (*fill)(Record&) = nullptr) {
  Record full{};
  if (fill != nullptr) fill(full);
  return {serialize(Record{}), serialize(full)};
}

// A note's serialiser adds its list to the row's columns.
template <typename Note>
void fill_note(Note& note) {
  note.description = "";
  note.order_index = 0;
  note.list_id = "";
}

std::map<std::string, std::function<Samples()>> serialisers();

// The listed record whose serialiser writes the keys of `object`, or "unknown".
std::string record_of(const JsonObject& object) {
  for (const auto& [name, samples] : serialisers()) {
    if (testing::keys_of(samples().full) == testing::keys_of(object)) return name;
  }
  return "unknown";
}

std::string type_of(const JsonObject& value) {
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "bool";
  if (value.is_number()) return "number";
  if (value.is_object()) return record_of(value);
  if (value.is_array() && !value.empty()) return type_of(value.front()) + "[]";
  return "unknown";
}

// "key:type" for each key in written order; "?" after the type of a value that may be null; a
// nested object is named by the listed record that writes its keys, "[]" marks an array.
std::string shape_of(const Samples& samples) {
  std::string out;
  for (const auto& [key, value] : samples.full.items()) {
    if (!out.empty()) out += " ";
    out += key + ":" + type_of(value);
    if (samples.bare.at(key).is_null()) out += "?";
  }
  return out;
}

std::map<std::string, std::function<Samples()>> serialisers() {
  using namespace tamsork_db;
  return {
      {"Project", [] { return entity_samples(serialize_project); }},
      {"ProjectRepo", [] { return entity_samples(serialize_project_repo); }},
      {"ContextNoteList",
       [] { return entity_samples(serialize_context_note_list<ContextNoteList>); }},
      {"ContextTaskList",
       [] { return entity_samples(serialize_context_note_list<ContextTaskList>); }},
      {"ProjectNoteList", [] { return entity_samples(serialize_project_note_list); }},
      {"ProjectTaskList", [] { return entity_samples(serialize_as_entity<ProjectTaskList>); }},
      {"ContextTask", [] { return entity_samples(serialize_context_task); }},
      {"ProjectTask", [] { return entity_samples(serialize_as_entity<ProjectTask>); }},
      {"ContextNote", [] { return samples_of(serialize_context_note, fill_note<ContextNote>); }},
      {"ProjectNote", [] { return samples_of(serialize_project_note, fill_note<ProjectNote>); }},
      {"ContextGroup", [] { return entity_samples(serialize_context_group); }},
      {"Marker", [] { return entity_samples(serialize_marker); }},
      {"Clip", [] { return entity_samples(serialize_clip); }},
      {"ContextGroupMember",
       [] {
         return samples_of<ContextGroupMember>(serialize_context_group_member,
                                               [](ContextGroupMember& member) {
                                                 member.context_completed_at = 0;
                                                 member.context_description = "";
                                                 member.context_kind = "";
                                               });
       }},
      {"ContextPathClaim", [] { return samples_of(serialize_context_path_claim); }},
      {"ContextLinkReconcileReport", [] { return samples_of(serialize_reconcile_report); }},
      {"LinkedPath",
       [] {
         // Written inside a context by the shared writer; its object alone is the record.
         auto one = [](const LinkedPath& path) {
           JsonObject context = JsonObject::object();
           json_field_linked_paths(context, {path});
           return context["linkedPaths"][0];
         };
         return Samples{one(LinkedPath{}), one(LinkedPath{})};
       }},
      {"SessionContext",
       [] {
         return samples_of<SessionContext>(serialize_session_context, [](SessionContext& context) {
           context.description = "";
           context.completed_at = 0;
           context.retro = "";
           context.notes.emplace_back();
           context.linked_paths.emplace_back();
           context.tab_order = 0;
           context.view = "";
           context.last_open_doc_path = "";
           context.kind = "";
         });
       }},
      {"ContextGroupWithMembers",
       [] {
         return samples_of<ContextGroupWithMembers>(serialize_context_group_with_members,
                                                    [](ContextGroupWithMembers& group) {
                                                      group.group.description = "";
                                                      group.members.emplace_back();
                                                    });
       }},
      {"ProjectRepoState",
       [] {
         return samples_of<ProjectRepoState>(serialize_project_repo_state,
                                             [](ProjectRepoState& state) {
                                               state.repos.emplace_back();
                                               state.selected_repo_id = "";
                                               state.open_in_app = "";
                                             });
       }},
  };
}

// The rows of a fixture: first column to second, comments and blank lines left out.
std::map<std::string, std::string> fixture(const std::string& name) {
  std::ifstream in(std::string(TAMSORK_APP_FIXTURES_DIR) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::map<std::string, std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    if (tab == std::string::npos) continue;
    EXPECT_TRUE(rows.emplace(line.substr(0, tab), line.substr(tab + 1)).second)
        << "listed twice: " << line;
  }
  return rows;
}

TEST(ReplyShapesTest, EveryRecordIsListedWithItsSerialisersKeys) {
  const auto reference = fixture("reply_shapes.tsv");
  const auto actual = serialisers();
  for (const auto& [name, samples] : actual) {
    auto row = reference.find(name);
    if (row == reference.end()) {
      ADD_FAILURE() << name << " is not in reply_shapes.tsv; its row is:\n"
                    << name << "\t" << shape_of(samples());
      continue;
    }
    EXPECT_EQ(row->second, shape_of(samples())) << name;
  }
  for (const auto& [name, shape] : reference) {
    EXPECT_TRUE(actual.count(name)) << name << " is listed but has no serialiser here";
  }
}

TEST(ReplyShapesTest, AShapeShowsWhatTheSerialiserWrites) {
  // The Project row told in full, so a change in how shapes are read is seen here too.
  EXPECT_EQ(shape_of(serialisers().at("Project")()),
            "id:string name:string path:string notebookRootName:string description:string? "
            "tags:string? gitConnected:bool gitUrl:string? gitBranch:string? gitRemote:string? "
            "lastCommitSha:string? lastSyncedAt:number? createdAt:number updatedAt:number "
            "lastOpenedAt:number? isPinned:bool selectedRepoId:string? openInApp:string? "
            "contextView:string?");
  EXPECT_EQ(shape_of(serialisers().at("ContextNote")()),
            "id:string contextId:string title:string description:string? orderIndex:number? "
            "noteType:string listId:string? createdAt:number updatedAt:number");
}

// A reply type: records of reply_shapes.tsv, `string`, `number`, `bool`, `null` and `unknown`,
// each maybe with "[]", joined by " | ".
TEST(ReplyShapesTest, EveryCommandReplyNamesACommandAndKnownRecords) {
  const auto shapes = fixture("reply_shapes.tsv");
  std::set<std::string> commands;
  for (const auto& row : command_table()) commands.insert(std::string(row.name));
  const std::set<std::string> scalars{"string", "number", "bool", "null", "unknown"};
  for (const auto& [command, reply] : fixture("command_replies.tsv")) {
    EXPECT_TRUE(commands.count(command)) << command << " is no command";
    std::istringstream parts(reply);
    std::string part;
    while (parts >> part) {
      if (part == "|") continue;
      std::string type = part;
      if (type.size() > 2 && type.ends_with("[]")) type.resize(type.size() - 2);
      EXPECT_TRUE(scalars.count(type) || shapes.count(type))
          << command << ": unknown reply type " << part;
    }
  }
}

// The key names of a listed record, in order.
std::vector<std::string> listed_keys(const std::string& shape) {
  std::vector<std::string> keys;
  std::istringstream items(shape);
  std::string item;
  while (items >> item) keys.push_back(item.substr(0, item.find(':')));
  return keys;
}

class CommandRepliesTest : public testing::DbCommandTest {};

// Real calls over a notebook that the calls themselves fill: each reply has the listed
// record's keys in order (an array's every element), or is null where null is listed.
TEST_F(CommandRepliesTest, CommandsReplyTheListedRecords) {
  const auto shapes = fixture("reply_shapes.tsv");
  const auto replies = fixture("command_replies.tsv");
  h_.add_notebook("nb", h_.dir() / "atlas");
  std::filesystem::create_directories(h_.dir() / "atlas" / "code");
  std::map<std::string, std::string> ids;  // by the command that made the record

  struct Call {
    std::string command;
    std::function<Json()> args;
  };
  auto id = [&](const std::string& command) { return ids.at(command); };
  auto context = [&] { return Json{{"contextId", id("db_create_context")}}; };
  auto notebook = [] { return Json{{"projectId", "nb"}}; };
  const std::vector<Call> calls{
      {"db_create_context",
       [] {
         return Json{{"projectId", "nb"}, {"name", "Alpha"}};
       }},
      {"db_set_context_next",
       [&] {
         return Json{{"contextId", id("db_create_context")}, {"next", true}};
       }},
      {"db_create_context_task",
       [&] {
         return Json{{"contextId", id("db_create_context")}, {"title", "T"}};
       }},
      {"db_create_context_task_list",
       [&] {
         return Json{{"contextId", id("db_create_context")}, {"title", "L"}};
       }},
      {"db_create_context_note",
       [&] {
         return Json{{"contextId", id("db_create_context")}, {"title", "N"}};
       }},
      {"db_create_context_note_list",
       [&] {
         return Json{{"contextId", id("db_create_context")}, {"title", "L"}};
       }},
      {"db_create_project_task",
       [] {
         return Json{{"projectId", "nb"}, {"title", "T"}};
       }},
      {"db_create_project_task_list",
       [] {
         return Json{{"projectId", "nb"}, {"title", "L"}};
       }},
      {"db_create_project_note",
       [] {
         return Json{{"projectId", "nb"}, {"title", "N"}};
       }},
      {"db_create_project_note_list",
       [] {
         return Json{{"projectId", "nb"}, {"title", "L"}};
       }},
      {"db_create_project_repo",
       [&] {
         return Json{{"projectId", "nb"},
                     {"name", "code"},
                     {"path", (h_.dir() / "atlas" / "code").string()}};
       }},
      {"db_upsert_marker",
       [] {
         return Json{{"id", "m1"},
                     {"projectId", "nb"},
                     {"entityPath", "a.md"},
                     {"entityType", "file"},
                     {"color", "red"}};
       }},
      {"db_upsert_clip",
       [] {
         return Json{{"id", "k1"}, {"projectId", "nb"}, {"name", "C"}, {"content", "x"}};
       }},
      {"db_create_group",
       [] {
         return Json{{"projectId", "nb"}, {"name", "G"}};
       }},
      {"db_add_context_to_group",
       [&] {
         return Json{{"groupId", id("db_create_group")}, {"contextId", id("db_create_context")}};
       }},
      {"db_get_projects", [] { return Json::object(); }},
      {"db_get_project_contexts", notebook},
      {"db_list_context_tasks", context},
      {"db_list_context_task_lists", context},
      {"db_get_context_notes", context},
      {"db_get_project_tasks", notebook},
      {"db_list_project_task_lists", notebook},
      {"db_get_project_notes", notebook},
      {"db_list_project_note_lists", notebook},
      {"db_list_project_repos", notebook},
      {"db_get_project_repo_state", notebook},
      {"db_get_markers_for_project", notebook},
      {"db_get_clips_for_project", notebook},
      {"db_list_project_groups", notebook},
      {"db_delete_clip",
       [] {
         return Json{{"id", "k1"}};
       }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.command);
    const Json reply = h_.ok(call.command, call.args());
    if (reply.is_object() && reply.contains("id")) ids[call.command] = reply["id"];
    ASSERT_TRUE(replies.count(call.command)) << "no listed reply";
    const std::string listed = replies.at(call.command);
    if (listed == "null") {
      EXPECT_TRUE(reply.is_null()) << reply.dump();
      continue;
    }
    const bool array = listed.ends_with("[]");
    const std::string record = array ? listed.substr(0, listed.size() - 2) : listed;
    ASSERT_TRUE(shapes.count(record)) << listed;
    const auto keys = listed_keys(shapes.at(record));
    if (!array) {
      EXPECT_EQ(testing::keys_of(reply), keys) << reply.dump();
      continue;
    }
    ASSERT_TRUE(reply.is_array() && !reply.empty()) << reply.dump();
    for (const Json& item : reply) EXPECT_EQ(testing::keys_of(item), keys) << item.dump();
  }
}

}  // namespace
}  // namespace tamsork::commands
