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
#include "search/notebook_text_search.hpp"
#include "agent/agent_protocol.hpp"
#include "agent/agent_session_manager.hpp"
#include "notebooks/notebook_update.hpp"
#include "skills/skill_status.hpp"
#include "git_test_support.hpp"
#include "recording_events.hpp"
#include "tamsork_db/clip_operations.hpp"
#include "tamsork_db/context_details.hpp"
#include "tamsork_db/context_folders.hpp"
#include "tamsork_db/context_link_maintenance.hpp"
#include "tamsork_db/context_link_operations.hpp"
#include "tamsork_db/entities/context_content.hpp"
#include "tamsork_db/entities/groups_markers_clips.hpp"
#include "tamsork_db/entities/lists.hpp"
#include "tamsork_db/entities/project.hpp"
#include "tamsork_db/entities/project_notes.hpp"
#include "tamsork_db/entities/session_context.hpp"
#include "tamsork_db/entity_json.hpp"
#include "tamsork_db/frontmatter_index.hpp"
#include "tamsork_db/frontmatter_queries.hpp"
#include "tamsork_db/group_operations.hpp"
#include "tamsork_db/integration_operations.hpp"
#include "tamsork_db/note_move_operations.hpp"
#include "tamsork_db/project_clones.hpp"
#include "tamsork_db/project_notes_operations.hpp"
#include "tamsork_db/project_repo_operations.hpp"
#include "tamsork_db/search_operations.hpp"
#include "tamsork_db/session_context_task_operations.hpp"
#include "tamsork_db/task_move_operations.hpp"
#include "tamsork_db/wikilinks.hpp"
#include "tamsork_db/workspace_transfer.hpp"

namespace tamsork::commands {
namespace {

using tamsork_db::JsonObject;

// A record's serialised form twice: with every value that may be absent left out, and with
// every one of them given.
struct Samples {
  JsonObject bare;
  JsonObject full;
};

// Tells entity_samples which columns may be empty. The trait asks for std::optional itself and not
// for a nested value_type, because std::string has a value_type too and would otherwise be taken
// for an optional column.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The samples of an entity record through its serialiser: the full one sets each optional
// column to its type's empty value.
template <typename Record>
Samples entity_samples(JsonObject (*serialize)(const Record&)) {
  // Both records are value-initialised, so plain numbers and bools start at zero and optionals
  // start empty. The two samples then differ in the optional columns alone, which is what shape_of
  // reads the "?" marks from.
  Record bare{};
  Record full{};
  tamsork_db::entities::for_each_field<Record>([&](auto, const auto& f) {
    // `f.member` is a pointer to member, so one generic lambda serves columns of different types.
    // The first argument of the visitor is not needed here.
    auto& value = full.*(f.member);
    using T = std::decay_t<decltype(value)>;
    // The branch must be `if constexpr`: for a column of type int, `T::value_type` would not
    // compile. An optional string becomes "", which is present, so the serialiser has a string to
    // write and type_of reads "string" from it where an empty optional would tell nothing of its
    // type.
    if constexpr (IsOptional<T>::value) value = typename T::value_type{};
  });
  return {serialize(bare), serialize(full)};
}

// Gives the serialize_entity template the plain function signature that entity_samples takes as a
// pointer. ProjectTaskList and ProjectTask go through it in the table below.
template <typename Record>
JsonObject serialize_as_entity(const Record& record) {
  return tamsork_db::entities::serialize_entity(record);
}

// The samples of a record of any other serialiser: `fill` gives every optional member a value.
template <typename Record>
Samples samples_of(JsonObject (*serialize)(const Record&), void (*fill)(Record&) = nullptr) {
  // Without a `fill` both samples come from a default record and are alike, so shape_of marks no
  // key of it as left out. A record with optional members therefore needs a `fill` that sets them,
  // or their types cannot be read from the full sample.
  Record full{};
  if (fill != nullptr) fill(full);
  return {serialize(Record{}), serialize(full)};
}

// A note's serialiser adds its list to the row's columns.
template <typename Note>
void fill_note(Note& note) {
  // The values matter for their types alone: "" makes the shape say string and 0 makes it say
  // number. As a template it serves ContextNote and ProjectNote, which both have these three
  // members.
  note.description = "";
  note.order_index = 0;
  note.list_id = "";
}

// Declared ahead because record_of has to look nested objects up in the table, while the table is
// defined below the helpers it uses. The entries are functions, so building the table runs no
// serialiser, and a lookup runs them one by one until it finds its match.
std::map<std::string, std::function<Samples()>> serialisers();

// One key of a listed record: "name?:type?" where the first "?" says the key is at times left
// out and the last that its value may be null.
struct ListedKey {
  std::string name;
  // Set from a "?" before the colon, as in "gitBranch?:string". ReplyChecker lets such a key be
  // missing from a reply; any other listed key must be there.
  bool may_be_absent = false;
  // What follows the colon, without a last "?". A "?" inside a suffix stays: "string?{}" is kept
  // whole, since there it speaks of the values in the object and not of the object itself. Empty
  // when the item has no colon.
  std::string type;
  // Set from a "?" at the very end, as in "description:string?". It is separate from
  // may_be_absent: a nullable key still has to be written, with null as its value.
  bool nullable = false;
};

// Splits a row on white space and keeps the order of its keys, which ReplyChecker relies on to
// compare a reply's key order. An empty row gives no keys. For "gitBranch?:string
// description:string?" the result is gitBranch, may be absent, of type string, and then
// description, nullable, of type string.
std::vector<ListedKey> listed_keys(const std::string& shape) {
  std::vector<ListedKey> keys;
  std::istringstream items(shape);
  std::string item;
  while (items >> item) {
    ListedKey key;
    const auto colon = item.find(':');
    // When there is no colon, `find` gives npos and the name is the whole item.
    key.name = item.substr(0, colon);
    key.type = colon == std::string::npos ? "" : item.substr(colon + 1);
    if (key.name.ends_with('?')) {
      key.may_be_absent = true;
      key.name.pop_back();
    }
    if (key.type.ends_with('?')) {
      key.nullable = true;
      key.type.pop_back();
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// The listed record whose serialiser writes the keys of `object`, or "unknown".
std::string record_of(const JsonObject& object) {
  // Goes through the table in name order, so if two records write the same keys the one that sorts
  // first is named. The values of the object play no part in the match.
  for (const auto& [name, samples] : serialisers()) {
    // The comparison is with the full sample, so an object that leaves out an optional key is not
    // recognised and comes back as "unknown". That is why the fills below set the optional members
    // of nested records whose keys can be left out.
    if (testing::keys_of(samples().full) == testing::keys_of(object)) return name;
  }
  return "unknown";
}

// Null and an empty array give "unknown", because neither shows what it would hold. An array is
// judged by its first element: ["key"] gives "string[]", and an array of objects gives the name of
// the first object's record with "[]". Samples must therefore put at least one element into each
// array whose type is to be read.
std::string type_of(const JsonObject& value) {
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "bool";
  if (value.is_number()) return "number";
  if (value.is_object()) return record_of(value);
  if (value.is_array() && !value.empty()) return type_of(value.front()) + "[]";
  return "unknown";
}

// The type of a value that the listed row says is open JSON or an object of values by name:
// that, when the value is so, and what the value shows otherwise.
std::string type_as_listed(const JsonObject& value, const std::string& listed) {
  // The value is not looked at: open JSON can be of whatever kind, so the row's own word is taken
  // for it.
  if (listed == "json") return "json";
  if (listed.ends_with("{}") && value.is_object() && !value.empty()) {
    std::set<std::string> types;
    bool null_seen = false;
    for (const auto& [key, element] : value.items()) {
      // Nulls are set aside since type_of would call them "unknown" and so add a second type. For
      // {"status": "open", "owner": null} the set holds just "string", null_seen is true, and the
      // result is "string?{}".
      if (element.is_null()) {
        null_seen = true;
      } else {
        types.insert(type_of(element));
      }
    }
    // With values of two types, or with nulls alone, there is no single type to name. Control then
    // falls through to type_of, whose answer will differ from the listed one, so the mismatch
    // shows in the test.
    if (types.size() == 1) return *types.begin() + (null_seen ? "?" : "") + "{}";
  }
  return type_of(value);
}

// "key:type" for each key in written order: "?" after the name of a key the bare sample leaves
// out, "?" after the type of a value that may be null; a nested object is named by the listed
// record that writes its keys, "[]" marks an array. `listed`, the row as listed, tells which
// values are open JSON or objects of values by name, which the values alone cannot tell.
std::string shape_of(const Samples& samples, const std::string& listed = "") {
  // Keys that the row does not name get an empty entry through operator[] further down, and their
  // types are then read from the values. A caller can thus pass a row of just the keys that need
  // the hint, or none at all.
  std::map<std::string, std::string> listed_types;
  for (const ListedKey& key : listed_keys(listed)) listed_types[key.name] = key.type;
  std::string out;
  for (const auto& [key, value] : samples.full.items()) {
    if (!out.empty()) out += " ";
    // The two samples tell apart the two kinds of absence. The bare Project has description as
    // null and the full one has "", which gives "description:string?"; the bare CloneRecord has no
    // gitBranch key at all, which gives "gitBranch?:string".
    const bool written_bare = samples.bare.contains(key);
    const std::string type = type_as_listed(value, listed_types[key]);
    out += key + (written_bare ? "" : "?") + ":" + type;
    // Open JSON takes null among its values; it is never listed as nullable besides.
    if (written_bare && samples.bare.at(key).is_null() && type != "json") out += "?";
  }
  return out;
}

// Samples of a record that is written only inside another: the object at `pointer` in the
// other's serialised form, which sets the record whole.
Samples nested(const JsonObject& written, const std::string& pointer) {
  // `at` throws when the pointer leads nowhere, so a parent that was built without the nested
  // element fails the test at once. The one object serves as both samples, so no key of it is
  // marked as left out.
  const JsonObject record = written.at(JsonObject::json_pointer(pointer));
  return {record, record};
}

// Samples of a serialiser of a list whose one element is the record.
template <typename Element>
Samples element_samples(JsonObject (*serialize)(const std::vector<Element>&), Element full) {
  // The element is copied out of the returned list within the same expression, while that
  // temporary list still exists. Keep it so: a reference held to `[0]` beyond the statement would
  // dangle.
  return {serialize({Element{}})[0], serialize({std::move(full)})[0]};
}

// Results with one of every record they nest, each nesting one of its own.
JsonObject text_search() {
  // emplace_back returns the new element, so the chain builds one file holding one match holding
  // one submatch. The pointers "/results/0", "/results/0/matches/0" and
  // "/results/0/matches/0/submatches/0" in the table each need their level to be there.
  TextSearchResult result;
  result.results.emplace_back().matches.emplace_back().submatches.emplace_back();
  return text_search_result_json(result);
}
JsonObject drilldown() {
  // One hit with one matched property, so that both "/hits/0" and "/hits/0/matchedProperties/0"
  // lead to an object.
  tamsork_db::FrontmatterDrilldownResult result;
  result.hits.emplace_back().matched_properties.emplace_back();
  return tamsork_db::frontmatter_drilldown_result_json(result);
}
JsonObject facets() {
  // One bucket with one value, read at "/buckets/0" and "/buckets/0/values/0".
  tamsork_db::FrontmatterFacetsResult result;
  result.buckets.emplace_back().values.emplace_back();
  return tamsork_db::frontmatter_facets_result_json(result);
}

// The names are those of the rows in reply_shapes.tsv and of the types used inside the rows, and
// need not be those of the C++ structs: CloneRecord is made from CloneMetadata and TaskHit from
// TaskSearchHit. A new entry needs its row there, or EveryRecordIsListedWithItsSerialisersKeys
// fails and prints one. Names must be distinct, since the map keeps a single entry for each.
std::map<std::string, std::function<Samples()>> serialisers() {
  using namespace tamsork_db;
  using namespace tamsork_notebook;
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
         // The record type is spelled out wherever a lambda is passed: a compiler cannot deduce it
         // from a lambda, but with the type given the lambda converts to the function pointer that
         // samples_of takes. That conversion requires a lambda that captures nothing.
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
         // Both samples are of a default path, so the shape of LinkedPath marks no key as left
         // out.
         return Samples{one(LinkedPath{}), one(LinkedPath{})};
       }},
      {"SessionContext",
       [] {
         return samples_of<SessionContext>(serialize_session_context, [](SessionContext& context) {
           context.description = "";
           context.completed_at = 0;
           context.retro = "";
           // One default element in a list is enough for type_of to name the list's type, as long
           // as that element writes all the keys of its record. The match goes by keys, so empty
           // values do no harm.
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
      // A context's details and what they nest.
      {"LinkIssue",
       [] {
         // Written inside a document by the shared writer; its object alone is the record.
         auto one = [](const ContextDocumentIssue& issue) {
           ContextDocument document;
           // The issue is set for the bare sample as well. A document without one leaves the key
           // out, and reading "issue" would then give null and not a record. What differs between
           // the two samples is what the issue itself holds.
           document.issue = issue;
           return serialize_context_document(document)["issue"];
         };
         return Samples{one({}), one({"moved", "", ""})};
       }},
      {"ContextDocument",
       [] {
         return samples_of<ContextDocument>(serialize_context_document, [](ContextDocument& d) {
           d.source_path = "";
           // Without a value here the key would be missing from both samples, as a document leaves
           // out an issue it does not have, and the shape would lose "issue?:LinkIssue"
           // altogether.
           d.issue = ContextDocumentIssue{"moved", "", ""};
         });
       }},
      {"LinkedFolderDetail",
       [] {
         return samples_of<LinkedFolderDetail>(
             serialize_linked_folder_detail, [](LinkedFolderDetail& folder) {
               folder.issue = ContextDocumentIssue{"missing", "", ""};
             });
       }},
      {"ContextDetails",
       [] {
         return samples_of<ContextDetails>(serialize_context_details, [](ContextDetails& d) {
           d.description = "";
           d.completed_at = 0;
           d.retro = "";
           d.tab_order = 0;
           d.view = "";
           d.last_open_doc_path = "";
           // The document gets an issue because record_of compares it with the full sample of
           // ContextDocument, which has one. A default document leaves the key out, so its keys
           // would match no such sample and its type would come out as "unknown[]".
           d.documents.emplace_back().issue = ContextDocumentIssue{"moved", "", ""};
           d.notes.emplace_back();
           d.lists.emplace_back();
           d.linked_folder_paths.emplace_back();
           d.linked_folders.emplace_back().issue = ContextDocumentIssue{"missing", "", ""};
           d.tasks.emplace_back();
         });
       }},
      {"ContextPathImpact", [] { return samples_of(serialize_context_path_impact); }},
      {"ContextTaskCount", [] { return samples_of(serialize_context_task_count); }},
      {"StartingFoldersResult",
       [] {
         return samples_of<StartingFoldersResult>(serialize_starting_folders_result,
                                                  [](StartingFoldersResult& result) {
                                                    result.created.emplace_back();
                                                    result.existing.emplace_back();
                                                    result.warnings.emplace_back();
                                                  });
       }},
      {"ContextWithFolder",
       [] {
         return samples_of<CreateContextWithFolderResult>(
             serialize_create_context_with_folder_result,
             [](CreateContextWithFolderResult& result) {
               result.linked_folder = "";
               result.starting_folders.emplace_back();
               result.warnings.emplace_back();
             });
       }},
      // Moves.
      {"TaskListMoveResult",
       [] {
         return samples_of<TaskListMoveResult>(serialize_task_list_move_result,
                                               [](TaskListMoveResult& result) {
                                                 result.moved_list_ids.emplace_back();
                                                 result.moved_task_ids.emplace_back();
                                                 result.affected_context_ids.emplace_back();
                                               });
       }},
      {"NoteListMoveResult",
       [] {
         return samples_of<NoteListMoveResult>(serialize_note_list_move_result,
                                               [](NoteListMoveResult& result) {
                                                 result.moved_list_ids.emplace_back();
                                                 result.moved_note_ids.emplace_back();
                                                 result.affected_context_ids.emplace_back();
                                               });
       }},
      // Account, profile and integrations.
      {"AccountState",
       [] {
         return samples_of<AccountState>(serialize_account_state, [](AccountState& state) {
           state.supabase_user_id = "";
           state.email = "";
           state.account_prompt_next_at = 0;
           state.last_activity_ping = "";
         });
       }},
      {"UserProfile",
       [] {
         return samples_of<UserProfile>(serialize_user_profile, [](UserProfile& profile) {
           profile.display_name = "";
           profile.avatar_path = "";
         });
       }},
      {"IntegrationPreference", [] { return samples_of(serialize_integration_preference); }},
      // Workspace transfer.
      {"WorkspaceCounts", [] { return samples_of(workspace::serialize_counts); }},
      {"WorkspaceExportResult", [] { return samples_of(workspace::serialize_export_result); }},
      {"WorkspaceFileInfo",
       [] {
         return samples_of<workspace::WorkspaceFileInfo>(workspace::serialize_file_info,
                                                         [](workspace::WorkspaceFileInfo& info) {
                                                           info.schema_version = 0;
                                                           info.app_version = "";
                                                           info.exported_at = 0;
                                                           info.source_machine = "";
                                                         });
       }},
      {"WorkspaceBackup",
       [] { return element_samples(workspace::serialize_backup_list, workspace::BackupEntry{}); }},
      {"WorkspaceStageResult", [] { return samples_of(workspace::serialize_stage_result); }},
      {"WorkspaceImportReport",
       [] {
         // Made by hand as a pair: the bare sample is a default report and the full one differs
         // from it in the outcome alone.
         workspace::WorkspaceImportReport dealt_with;
         dealt_with.outcome = "";
         return Samples{workspace::serialize_import_report(workspace::WorkspaceImportReport{}),
                        workspace::serialize_import_report(dealt_with)};
       }},
      {"NotebookLocation",
       [] {
         // The serialiser takes a list of locations, so the samples go through element_samples.
         // doc_count and git_url are set in the full one, which is how the shape can tell what
         // types they have.
         workspace::ProjectLocation full;
         full.doc_count = 0;
         full.git_url = "";
         return element_samples(workspace::serialize_project_locations, full);
       }},
      // Notebook folders and clones.
      {"CloneRecord",
       [] {
         return samples_of<CloneMetadata>(serialize_clone_metadata, [](CloneMetadata& clone) {
           clone.git_branch = "";
           clone.git_tag = "";
           clone.tags.emplace_back();
           // An empty object shows nothing of its type by itself. A row that says "metadata?:json"
           // makes type_as_listed answer "json" without looking at it.
           clone.metadata = JsonObject::object();
         });
       }},
      {"WikilinkRewrite",
       [] {
         return samples_of<WikilinkRewrite>(serialize_wikilink_rewrite, [](WikilinkRewrite& r) {
           r.updated_files.emplace_back();
           r.failed_files.emplace_back();
         });
       }},
      {"NotebookUpdateInspection",
       [] {
         return samples_of<core::NotebookUpdateInspection>(
             core::serialize_notebook_update_inspection,
             [](core::NotebookUpdateInspection& inspection) {
               inspection.repo_path = "";
               inspection.repo_name = "";
               inspection.agent_doc_mentions.emplace_back();
             });
       }},
      {"AgentDocMention",
       [] {
         // The mention is written inside an inspection, so one is put into an otherwise default
         // inspection and then picked out by its pointer.
         core::NotebookUpdateInspection inspection;
         inspection.agent_doc_mentions.emplace_back();
         return nested(core::serialize_notebook_update_inspection(inspection),
                       "/agentDocMentions/0");
       }},
      {"NotebookUpdateResult",
       [] {
         return samples_of<core::NotebookUpdateResult>(core::serialize_notebook_update_result,
                                                       [](core::NotebookUpdateResult& result) {
                                                         result.linked_repo = "";
                                                         result.warnings.emplace_back();
                                                       });
       }},
      // Searches.
      {"TaskHit",
       [] {
         return samples_of<TaskSearchHit>(task_search_hit_json,
                                          [](TaskSearchHit& hit) { hit.description = ""; });
       }},
      {"ContextSearchPage",
       [] {
         return samples_of<ContextSearchPage>(
             context_search_page_json,
             [](ContextSearchPage& page) { page.contexts.emplace_back(); });
       }},
      {"ContextHit",
       [] {
         // The hit is written inside a page, so a page with one default hit is made and the hit
         // read back from it.
         ContextSearchPage page;
         page.contexts.emplace_back();
         return nested(context_search_page_json(page), "/contexts/0");
       }},
      {"TextSearchResult",
       [] {
         return samples_of<commands::TextSearchResult>(
             commands::text_search_result_json,
             [](commands::TextSearchResult& result) { result.results.emplace_back(); });
       }},
      {"TextSearchFile", [] { return nested(text_search(), "/results/0"); }},
      {"TextMatch", [] { return nested(text_search(), "/results/0/matches/0"); }},
      {"TextSubmatch", [] { return nested(text_search(), "/results/0/matches/0/submatches/0"); }},
      // The front-matter index and its queries.
      {"FrontmatterReindexResult",
       [] {
         return samples_of<FrontmatterReindexResult>(
             frontmatter_reindex_result_json,
             [](FrontmatterReindexResult& result) { result.warnings.emplace_back(); });
       }},
      {"FrontmatterIndexHealth",
       [] {
         return samples_of<FrontmatterIndexHealth>(
             frontmatter_index_health_json,
             [](FrontmatterIndexHealth& health) { health.last_indexed_at = 0; });
       }},
      {"FrontmatterPivotResult",
       [] {
         return samples_of<FrontmatterPivotResult>(
             frontmatter_pivot_result_json,
             [](FrontmatterPivotResult& result) { result.rows.emplace_back(); });
       }},
      {"FrontmatterPivotRow",
       [] {
         FrontmatterPivotResult result;
         // One dimension with a value and one without, so that the row shows both faces of its
         // object of values by name: type_as_listed sees a string and a null and says "string?{}".
         // The 1 is the row's count.
         result.rows.push_back({{{"status", "open"}, {"owner", std::nullopt}}, 1});
         return nested(frontmatter_pivot_result_json(result), "/rows/0");
       }},
      {"FrontmatterDrilldownResult",
       [] {
         return samples_of<FrontmatterDrilldownResult>(
             frontmatter_drilldown_result_json,
             [](FrontmatterDrilldownResult& result) { result.hits.emplace_back(); });
       }},
      {"FrontmatterDrilldownHit", [] { return nested(drilldown(), "/hits/0"); }},
      {"FrontmatterMatchedProperty",
       [] { return nested(drilldown(), "/hits/0/matchedProperties/0"); }},
      {"FrontmatterFacetsResult",
       [] {
         return samples_of<FrontmatterFacetsResult>(
             frontmatter_facets_result_json,
             [](FrontmatterFacetsResult& result) { result.buckets.emplace_back(); });
       }},
      {"FrontmatterFacet", [] { return nested(facets(), "/buckets/0"); }},
      {"FrontmatterFacetValue", [] { return nested(facets(), "/buckets/0/values/0"); }},
      // Agent skills and the agent's first answer.
      {"SkillStatus",
       [] {
         return samples_of<skills::SkillStatus>(
             skills::serialize_skill_status,
             [](skills::SkillStatus& status) { status.targets.emplace_back(); });
       }},
      {"SkillTarget",
       [] {
         skills::SkillStatus status;
         status.targets.emplace_back();
         return nested(skills::serialize_skill_status(status), "/targets/0");
       }},
      {"AgentInitInfo",
       [] {
         // The full sample starts from an agent's answer that names itself and one authentication
         // method, the bare one from an empty answer. A list with an element is needed for its
         // type to be read; an empty one would show as "unknown".
         const JsonObject info = core::agent_init_info(
             JsonObject::parse(R"({"protocolVersion":1,"agentInfo":{"name":"A","version":"1"},)"
                               R"("authMethods":["key"]})"));
         return Samples{core::agent_init_info(JsonObject::object()), info};
       }},
      {"AgentInfo",
       [] { return nested(core::agent_init_info(JsonObject::object()), "/agentInfo"); }},
  };
}

// Records whose serialiser lies inside a command's body: real replies hold them, in the
// CommandRepliesTest that names each list.
const std::set<std::string> kHeldByDatabaseCalls{"AppInfo", "ContextName", "MovedCount",
                                                 "UsageCounts"};
// These sets are used twice. EveryRecordIsListedWithItsSerialisersKeys accepts a listed record
// that has no serialiser in the table if one of them names it, and the test that makes the calls
// then demands, through expect_met, that a reply really held it. A name added here without a call
// that answers with it fails that second test.
const std::set<std::string> kHeldByFolderCalls{"DirectoryEntry", "FileTreeNode",  "FolderCandidate",
                                               "NamedFile",      "RepoPathCheck", "ResourceHit"};
const std::set<std::string> kHeldByGitCalls{"GitCommitResult", "GitCommitSummary", "GitLocalChange",
                                            "GitRemoteStatus", "GitSyncResult"};
// AgentInitInfo is also in the table of serialisers. Its keys are thus held to the row from
// samples and once more from the reply of agent_initialize.
const std::set<std::string> kHeldByAgentCalls{"AgentInitInfo", "AgentSessionInfo", "PromptResult"};
// Records whose command needs what this program does not set up; the named tests assert their
// replies whole.
const std::set<std::string> kHeldElsewhere{
    "SystemInfo",  // AppCommandsTest.SystemInfoFromTheProbe, a stand-in probe
    "UpdateInfo",  // UpdateCommandsTest.CheckReportsANewerRelease…, a local server
};

// The rows of a fixture: first column to second, comment lines, blank lines and the third
// column (a comment) left out.
std::map<std::string, std::string> fixture(const std::string& name) {
  // The folder comes from a macro that the build must define. A file that cannot be opened fails
  // the test and gives an empty map. EXPECT is used since GoogleTest's fatal ASSERT macros need a
  // function that returns void.
  std::ifstream in(std::string(TAMSORK_APP_FIXTURES_DIR) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::map<std::string, std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    // Skipped after the failure is noted. With npos for `tab`, `tab + 1` would wrap to 0 and the
    // row would be cut from the wrong place.
    if (tab == std::string::npos) continue;
    // The search for a third column starts after the first tab. In "a\tb\tc" the tabs are at 1 and
    // 3, so the second column is the 3 - 1 - 1 = 1 character "b". With no second tab `end` is
    // npos, the count becomes huge, and substr cuts it down to the rest of the line.
    const auto end = line.find('\t', tab + 1);
    // emplace leaves an existing row as it is, so a name listed twice fails the test and keeps its
    // first row.
    EXPECT_TRUE(rows.emplace(line.substr(0, tab), line.substr(tab + 1, end - tab - 1)).second)
        << "listed twice: " << line;
  }
  return rows;
}

// Compares in both directions: first each record of the table with its row, then each row with the
// places that can account for it. A record dropped from the code but still listed is found by the
// second loop.
TEST(ReplyShapesTest, EveryRecordIsListedWithItsSerialisersKeys) {
  const auto reference = fixture("reply_shapes.tsv");
  const auto actual = serialisers();
  for (const auto& [name, samples] : actual) {
    auto row = reference.find(name);
    if (row == reference.end()) {
      // The message holds a row ready to paste. It is made without a listed row to guide it, so
      // open JSON and objects of values by name appear in it as their values read, for instance as
      // "unknown", and have to be written in by hand.
      ADD_FAILURE() << name << " is not in reply_shapes.tsv; its row is:\n"
                    << name << "\t" << shape_of(samples());
      continue;
    }
    // The row serves both as the hint for shape_of and as the text to match. The texts are
    // compared whole, so the order of the keys and the single spaces between them count too. The
    // hint can supply just "json" and the "{}" forms; other types come from the samples.
    EXPECT_EQ(row->second, shape_of(samples(), row->second)) << name;
  }
  std::set<std::string> held_by_calls;
  for (const auto* list :
       {&kHeldByDatabaseCalls, &kHeldByFolderCalls, &kHeldByGitCalls, &kHeldByAgentCalls}) {
    held_by_calls.insert(list->begin(), list->end());
  }
  for (const auto& [name, shape] : reference) {
    // A name is accepted from any one of three sources: the table, the sets of records that real
    // calls hold, or the records that other tests assert.
    EXPECT_TRUE(actual.count(name) || held_by_calls.count(name) || kHeldElsewhere.count(name))
        << name << " is listed but has no serialiser here and no real reply holds it";
  }
}

// Uses expected texts written out here and not those of the fixture. If shape_of and the fixture
// were changed in the same wrong way, the comparison between them would still pass, while this
// test would not.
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
  // Keys left out at times, open JSON (which the row names, as the values cannot), an object
  // of values by name, and records nested in records.
  EXPECT_EQ(shape_of(serialisers().at("CloneRecord")(), "metadata?:json"),
            "id:string name:string description:string gitUrl:string gitCommit:string "
            "gitBranch?:string gitTag?:string tags:string[] createdAt:string metadata?:json");
  // The hint names one key; the type of count is still read from its value, 1.
  EXPECT_EQ(shape_of(serialisers().at("FrontmatterPivotRow")(), "dimensions:string?{}"),
            "dimensions:string?{} count:number");
  // The same samples without the hint. The object with the keys status and owner is then looked up
  // as a record, matches none, and is called "unknown".
  EXPECT_EQ(shape_of(serialisers().at("FrontmatterPivotRow")()),
            "dimensions:unknown count:number");
  // The type LinkIssue is not written anywhere in the samples: record_of finds it because the keys
  // of the full document's issue are those of LinkIssue's full sample.
  EXPECT_EQ(shape_of(serialisers().at("ContextDocument")()),
            "id:string contextId:string filePath:string fileName:string linkType:string "
            "sourcePath:string? relativeFolder:string orderIndex:number createdAt:number "
            "updatedAt:number issue?:LinkIssue");
}

// A reply type: records of reply_shapes.tsv, `string`, `number`, `bool`, `null`, `unknown` and
// `json`, each maybe with "[]" or "{}", joined by " | ".
TEST(ReplyShapesTest, EveryCommandReplyNamesACommandAndKnownRecords) {
  // Checks the names in the fixture and makes no calls. It goes from the listed rows to the
  // command table; a command that has no row is reported by ReplyChecker::faults when a test calls
  // it.
  const auto shapes = fixture("reply_shapes.tsv");
  std::set<std::string> commands;
  for (const auto& row : command_table()) commands.insert(std::string(row.name));
  const std::set<std::string> scalars{"string", "number", "bool", "null", "unknown", "json"};
  for (const auto& [command, reply] : fixture("command_replies.tsv")) {
    EXPECT_TRUE(commands.count(command)) << command << " is no command";
    std::istringstream parts(reply);
    std::string part;
    while (parts >> part) {
      if (part == "|") continue;
      std::string type = part;
      // Takes off one suffix, so "ContextDocument[]" is looked up as "ContextDocument". The size
      // test leaves a bare "[]" as it is, which then fails as an unknown type.
      if (type.size() > 2 && (type.ends_with("[]") || type.ends_with("{}"))) {
        type.resize(type.size() - 2);
        // In "string?{}" what is left after the suffix is "string?", whose mark says that values
        // may be null. A "?" is taken off here alone: a whole reply that may be null is listed
        // with "null" as one of its alternatives.
        if (type.ends_with('?')) type.pop_back();
      }
      EXPECT_TRUE(scalars.count(type) || shapes.count(type))
          << command << ": unknown reply type " << part;
    }
  }
}

// Holds a real reply to the listed reply type of its command, whole: every record's keys in
// order (a key listed as at times left out may be missing), null only where listed, nested
// values to their own listed types; and remembers the records it met.
class ReplyChecker {
 public:
  // Both fixtures are read anew for each checker, and the set of records met starts empty, so
  // checkers share nothing.
  ReplyChecker() : shapes_(fixture("reply_shapes.tsv")), replies_(fixture("command_replies.tsv")) {}

  // The faults of `reply` against what `command` is listed to reply; none when it holds.
  std::vector<std::string> faults(const std::string& command, const Json& reply) {
    // A command without a row is itself a fault, so a call cannot pass unchecked because its reply
    // was not listed.
    auto listed = replies_.find(command);
    if (listed == replies_.end()) return {command + " has no listed reply"};
    // Holds the faults of the first alternative that did not fit. They are returned if no later
    // one fits either, so a message speaks of the first listed type even when the reply was closer
    // to another.
    std::vector<std::string> first;
    std::istringstream alternatives(listed->second);
    for (std::string type; alternatives >> type;) {
      if (type == "|") continue;
      // Each alternative collects its faults in a list of its own; a failed attempt must not spoil
      // a later one that holds.
      std::vector<std::string> found;
      check(reply, type, command, found);
      if (found.empty()) return {};
      if (first.empty()) first = std::move(found);
    }
    return first;
  }

  const std::set<std::string>& met() const { return met_; }

 private:
  // Walks the value and its type together and adds to `found` without stopping at the first fault
  // in a record. `at` grows with the depth, so a fault in the issue of the first document is
  // reported at "db_get_context_documents[0].issue".
  void check(const Json& value, const std::string& type, const std::string& at,
             std::vector<std::string>& found) {
    auto fault = [&](const std::string& what) {
      found.push_back(at + ": " + what + " in " + value.dump());
    };
    // Whatever the value is, null included, it is accepted, and nothing inside it is checked.
    if (type == "json" || type == "unknown") return;
    if (type.ends_with("[]") || type.ends_with("{}")) {
      const bool array = type.ends_with("[]");
      // Removes the outer suffix and then the mark of nullable elements: "string?{}" leaves
      // "string" with `nullable` true, so {"status": "open", "owner": null} holds. An element type
      // may carry a suffix of its own, which the recursive call takes off in turn.
      std::string element = type.substr(0, type.size() - 2);
      const bool nullable = element.ends_with('?');
      if (nullable) element.pop_back();
      if (array ? !value.is_array() : !value.is_object()) return fault("not " + type);
      // items() gives an array's positions as keys too, so one loop serves arrays and objects. An
      // empty array passes here without a look at the element type; make_calls therefore asks for
      // elements separately.
      for (const auto& [key, item] : value.items()) {
        if (item.is_null() && nullable) continue;
        check(item, element, at + "[" + key + "]", found);
      }
      return;
    }
    if (type == "string") return value.is_string() ? void() : fault("not a string");
    if (type == "number") return value.is_number() ? void() : fault("not a number");
    if (type == "bool") return value.is_boolean() ? void() : fault("not a bool");
    if (type == "null") return value.is_null() ? void() : fault("not null");
    // A type that is none of the built-in words must be a record of reply_shapes.tsv.
    auto shape = shapes_.find(type);
    if (shape == shapes_.end()) return fault("unknown type " + type);
    if (!value.is_object()) return fault("not a " + type);
    // Noted before the keys are checked, so a record with faults counts as met. The faults fail
    // the test by themselves, and expect_met does not then add a misleading "not met".
    met_.insert(type);
    // The listed keys that the reply has, in listed order. For a row of a, b? and c, a reply with
    // a and c gives {a, c}, which matches; a reply with c before a, or with an unlisted x besides,
    // does not.
    std::vector<std::string> expected;
    for (const ListedKey& key : listed_keys(shape->second)) {
      if (!value.contains(key.name)) {
        // A missing key is reported here and kept out of `expected`, so that it does not cause a
        // second fault about the order of the keys.
        if (!key.may_be_absent) fault(type + " lacks " + key.name);
        continue;
      }
      expected.push_back(key.name);
      const Json& item = value.at(key.name);
      if (item.is_null()) {
        // Open JSON takes null as one of its values without being marked nullable, in line with
        // shape_of, which puts no "?" after "json".
        if (!key.nullable && key.type != "json") fault(type + "." + key.name + " is null");
        continue;
      }
      check(item, key.type, at + "." + key.name, found);
    }
    // The one comparison finds both keys that are not listed and keys in the wrong order. It needs
    // Json to keep keys in the order they were written.
    if (testing::keys_of(value) != expected) fault("keys not those of " + type + " in order");
  }

  std::map<std::string, std::string> shapes_;
  std::map<std::string, std::string> replies_;
  // Filled as replies are checked and read through met(), it grows over the calls made with one
  // checker. Nested records are added as well as those at the top.
  std::set<std::string> met_;
};

// Calls that each must succeed with the reply listed for their command; the arguments are made
// just before the call, so that they can name what earlier calls made.
struct Call {
  std::string command;
  std::function<Json()> args;
};

// Makes the calls in order and holds each reply to its listed type: a listed array must come
// back with elements, so that they are held too. Returns the records met.
std::set<std::string> make_calls(testing::DbCommandHarness& h, const std::vector<Call>& calls,
                                 std::map<std::string, Json>& replies) {
  // One checker for the whole list, so that the records met add up over the calls.
  ReplyChecker checker;
  const auto listed = fixture("command_replies.tsv");
  for (const Call& call : calls) {
    // Names the command in the failures reported during this turn of the loop, including those
    // from inside the harness.
    SCOPED_TRACE(call.command);
    // The arguments are made here, after the earlier replies have been stored. A fault in one
    // reply is recorded and the loop goes on, so one run shows the faults of the later calls too.
    const Json reply = h.ok(call.command, call.args());
    // `replies` belongs to the caller because the argument functions of its calls read from the
    // same map. A command called twice would leave its later reply here.
    replies[call.command] = reply;
    for (const std::string& fault : checker.faults(call.command, reply)) ADD_FAILURE() << fault;
    auto type = listed.find(call.command);
    if (type != listed.end() && type->second.ends_with("[]")) {
      EXPECT_FALSE(reply.empty()) << "an empty array holds no record";
    }
  }
  return checker.met();
}

// Every record of `expected` met among the replies.
void expect_met(const std::set<std::string>& met, const std::set<std::string>& expected) {
  for (const std::string& name : expected) EXPECT_TRUE(met.count(name)) << name << " not met";
}

// Tests the checker itself. The tests with real calls pass when the checker finds nothing, which a
// checker that accepted too much would also do; the wrong replies below show that it does find
// faults.
TEST(ReplyCheckerTest, RefusesWhatTheListedTypeDoesNotAllow) {
  // db_get_context_documents answers ContextDocument[]; a document's issue may be left out.
  const Json document = Json::parse(
      R"({"id":"d","contextId":"c","filePath":"/a.md","fileName":"a.md","linkType":"file",)"
      R"("sourcePath":null,"relativeFolder":"","orderIndex":0,"createdAt":1,"updatedAt":1})");
  struct Case {
    std::string what;
    Json reply;
    bool holds;
  };
  // Changes a copy of the document and wraps it in an array, as the command replies with an array.
  // The shared document stays as it was for the next case.
  auto with = [&](const std::function<void(Json&)>& change) {
    Json changed = document;
    change(changed);
    return Json::array({changed});
  };
  const std::vector<Case> cases{
      {"as written", Json::array({document}), true},
      {"with an issue", with([](Json& d) {
         // Holds although the issue has a single key, so whatever other keys LinkIssue lists must
         // be marked as at times left out.
         d["issue"] = {{"status", "missing"}};
       }),
       true},
      {"a key renamed", with([](Json& d) {
         // This is wrong in two ways: the record lacks fileName, and it has a key that is not
         // listed. Either is enough for a fault.
         d.erase("fileName");
         d["name"] = "a.md";
       }),
       false},
      {"a key missing", with([](Json& d) { d.erase("relativeFolder"); }), false},
      {"keys out of order", with([](Json& d) {
         // The value is copied before the erase, as a reference into the object would no longer be
         // valid after it. Put back, "id" stands last: the same keys and values, in another order.
         const Json id = d["id"];
         d.erase("id");
         d["id"] = id;
       }),
       false},
      {"null where none may be", with([](Json& d) { d["filePath"] = nullptr; }), false},
      {"a nested record wrong", with([](Json& d) {
         // The fault lies one level down. It reaches the outcome because the nested check adds to
         // the same list of faults as the check of the document.
         d["issue"] = {{"state", "missing"}};
       }),
       false},
      {"a number for a string", with([](Json& d) { d["linkType"] = 1; }), false},
      {"an object for the array", document, false},
  };
  for (const Case& c : cases) {
    ReplyChecker checker;
    EXPECT_EQ(checker.faults("db_get_context_documents", c.reply).empty(), c.holds) << c.what;
  }
  // Alternatives, objects of values by name, and open JSON.
  ReplyChecker checker;
  // Null and a string both hold and a number does not, so the alternatives are tried in turn and
  // the reply has to fit one of them.
  EXPECT_TRUE(checker.faults("db_get_project_context_view", nullptr).empty());
  EXPECT_TRUE(checker.faults("db_get_project_context_view", "list").empty());
  EXPECT_FALSE(checker.faults("db_get_project_context_view", 3).empty());
  EXPECT_TRUE(checker.faults("get_watcher_health", {{"notebook", true}}).empty());
  EXPECT_FALSE(checker.faults("get_watcher_health", {{"notebook", "yes"}}).empty());
  // The null for owner is accepted since the dimensions are listed with values that may be null.
  const Json row = {{"dimensions", {{"status", "open"}, {"owner", nullptr}}}, {"count", 1}};
  EXPECT_TRUE(
      checker.faults("query_frontmatter_pivot", {{"rows", {row}}, {"totalRows", 1}}).empty());
  EXPECT_TRUE(checker.faults("get_feature_flags", {{"a", {1, "x", nullptr}}}).empty());
  // The set is compared exactly. The replies made of plain values, and the open JSON, add no
  // record to it, while the row nested in the pivot result is counted as well as the result.
  EXPECT_EQ(checker.met(),
            (std::set<std::string>{"FrontmatterPivotResult", "FrontmatterPivotRow"}));
}

class CommandRepliesTest : public testing::DbCommandTest {};

// Real calls over a notebook that the calls themselves fill: each reply holds to its listed
// type (an array's every element).
TEST_F(CommandRepliesTest, CommandsReplyTheListedRecords) {
  const std::filesystem::path project = h_.dir() / "atlas";
  const std::filesystem::path notebook_folder = project / ".tamsork";
  // "nb" is the id that the calls below pass as projectId.
  h_.add_notebook("nb", project);
  std::filesystem::create_directories(project / "code");
  // A document with front matter and a wikilink, for the index, the searches and the links.
  const std::filesystem::path plan = notebook_folder / "plan.md";
  // Each part of the text is used by a call: status and owner by the pivot, status "open" by the
  // drilldown, "Plan" by the text search, and [[other]] by the rename of wikilinks. The temporary
  // stream is closed at the end of the statement, so the text is on the disk before the calls are
  // made.
  std::ofstream(plan) << "---\nstatus: open\nowner: ann\n---\n# Plan\n\nSee [[other]].\n";
  // A folder to link, with a document in it.
  const std::filesystem::path shared = notebook_folder / "shared";
  std::filesystem::create_directories(shared);
  std::ofstream(shared / "notes.md") << "# Notes\n";
  std::map<std::string, Json> replies;  // by command: what earlier calls made
  // `at` throws if the command has not been called yet, so a call that names an id must stand
  // below the call that made it. The lambdas hold `replies` by reference and run inside
  // make_calls, which fills that same map.
  auto id = [&](const std::string& command) { return replies.at(command).at("id"); };
  auto context = [&] { return Json{{"contextId", id("db_create_context")}}; };
  auto notebook = [] { return Json{{"projectId", "nb"}}; };
  // The order is part of the test: first what creates records, then what lists them, so that the
  // arrays come back with elements. A new listing call belongs below the calls that make what it
  // lists.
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
         // The folder created above, before the calls, so the path that is registered exists on
         // the disk.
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
         // Makes the group non-empty before db_list_project_groups reads it, so that a member is
         // there to be held to its row.
         return Json{{"groupId", id("db_create_group")}, {"contextId", id("db_create_context")}};
       }},
      {"db_get_projects", [] { return Json::object(); }},
      {"db_get_notebooks_sharing_folder", [&] { return Json{{"path", project.string()}}; }},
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
         // Stands after db_get_clips_for_project, which needs the clip to be there for its array
         // to have an element.
         return Json{{"id", "k1"}};
       }},
      // A linked document and what the details, searches and the index make of it.
      {"db_link_file_to_context",
       [&] {
         // The document calls below depend on this link: db_get_context_documents needs an element
         // in its array, and the later repair names this reply's id as its documentId.
         return Json{{"contextId", id("db_create_context")}, {"filePath", plan.string()}};
       }},
      {"db_get_context_documents", context},
      {"db_get_context_details", context},
      {"db_get_project_context_names", notebook},
      {"db_get_project_task_counts", notebook},
      {"db_get_context_path_impact",
       [&] {
         // The path is that of the document linked above, so there is a link for the impact to
         // tell of.
         return Json{{"projectId", "nb"}, {"path", plan.string()}, {"pathKind", "file"}};
       }},
      {"db_search_project_contexts",
       [] {
         // "Al" is the start of "Alpha", the name of the context created by the first call, so the
         // page has a hit to hold.
         return Json{{"projectId", "nb"}, {"query", "Al"}, {"excludeIds", Json::array()}};
       }},
      {"search_tasks",
       [] {
         // "T" is the title of the context task and of the notebook task created above.
         return Json{{"query", "T"}};
       }},
      {"db_create_context_with_folder",
       [] {
         return Json{
             {"projectId", "nb"}, {"name", "Beta"}, {"kind", "build"}, {"folderRelPath", "beta"}};
       }},
      {"db_scaffold_starting_folders",
       [&] {
         return Json{{"folderPath", (notebook_folder / "gamma").string()}, {"kind", "build"}};
       }},
      {"reindex_frontmatter",
       [&] {
         // plan.md was written straight to the disk, so this comes before the calls that query the
         // front matter.
         return Json{{"projectPath", project.string()}};
       }},
      {"get_frontmatter_index_health", notebook},
      {"query_frontmatter_pivot",
       [] {
         // Groups by the two keys that the front matter of plan.md gives, so the result has a row
         // to check.
         return Json{{"request", {{"projectId", "nb"}, {"groupBy", {"status", "owner"}}}}};
       }},
      {"query_frontmatter_drilldown",
       [] {
         // Asks for the value that plan.md has for status, so the result has a hit with a matched
         // property.
         return Json{{"request",
                      {{"projectId", "nb"},
                       {"filters", {{{"keyPath", "status"}, {"op", "eq"}, {"value", "open"}}}}}}};
       }},
      {"get_frontmatter_facets",
       [] {
         return Json{{"request", {{"projectId", "nb"}}}};
       }},
      {"search_notebook_text",
       [&] {
         return Json{{"projectPath", project.string()}, {"query", "Plan"}};
       }},
      {"update_wikilinks_for_rename",
       [&] {
         // The link [[other]] in plan.md is the one to rewrite. This comes after the text search
         // and the front-matter queries, which read the file as it was first written.
         return Json{
             {"projectPath", project.string()}, {"oldPath", "other"}, {"newPath", "renamed"}};
       }},
      {"db_link_folder_to_context",
       [&] {
         return Json{{"contextId", id("db_create_context")}, {"folderPath", shared.string()}};
       }},
      {"db_refresh_context_folder_links",
       [&] {
         // The source path is the folder that the call before this one linked.
         return Json{{"contextId", id("db_create_context")}, {"sourcePath", shared.string()}};
       }},
      {"db_repair_context_file_link",
       [&] {
         // The new path is the one the document already has: the call is made for the shape of its
         // reply and leaves the link pointing to the same file.
         return Json{{"contextId", id("db_create_context")},
                     {"documentId", id("db_link_file_to_context")},
                     {"newPath", plan.string()}};
       }},
      {"db_get_project_context_view", notebook},
      {"list_project_locations", [] { return Json::object(); }},
      {"is_workspace_empty", [] { return Json::object(); }},
      {"ping", [] { return Json::object(); }},
      // The workspace's own records.
      {"get_usage_counts", [] { return Json::object(); }},
      {"get_account_state", [] { return Json::object(); }},
      {"set_account_identity",
       [] {
         return Json{{"email", "a@example.com"}};
       }},
      {"set_account_prompt",
       [] {
         return Json{{"count", 1}, {"nextAt", 5}};
       }},
      {"set_last_activity_ping",
       [] {
         return Json{{"day", "2026-12-17"}};
       }},
      {"set_onboarding_account_step",
       [] {
         return Json{{"step", "skipped"}};
       }},
      {"set_usage_ping_enabled",
       [] {
         return Json{{"enabled", true}};
       }},
      {"get_user_profile", [] { return Json::object(); }},
      {"update_user_profile",
       [] {
         return Json{{"displayName", "Ann"}};
       }},
      {"get_integration_preferences", [] { return Json::object(); }},
      {"update_integration_preference",
       [&] {
         // Takes an id from the list read just before, so the test needs no id of its own. `at(0)`
         // throws if that list is empty.
         const Json first = replies.at("get_integration_preferences").at(0);
         return Json{{"id", first.at("id")}, {"enabled", true}, {"sortOrder", 0}};
       }},
      {"set_default_integration",
       [&] {
         return Json{{"id", replies.at("get_integration_preferences").at(0).at("id")}};
       }},
      {"reset_integration_preferences", [] { return Json::object(); }},
      {"get_app_info", [] { return Json::object(); }},
      // Moves out of the context, last, as they take what earlier calls read.
      {"db_move_tasks",
       [&] {
         // The task moves from the context to the notebook itself. The calls that list the
         // context's tasks stand above, since after this they would no longer find it.
         return Json{{"taskIds", {id("db_create_context_task")}},
                     {"sourceScope", "context"},
                     {"targetScope", "project"},
                     {"targetProjectId", "nb"}};
       }},
      {"db_move_notes",
       [&] {
         return Json{{"noteIds", {id("db_create_context_note")}},
                     {"sourceScope", "context"},
                     {"targetScope", "project"},
                     {"targetProjectId", "nb"}};
       }},
      {"db_move_task_list",
       [&] {
         return Json{{"listId", id("db_create_context_task_list")},
                     {"sourceScope", "context"},
                     {"targetScope", "project"},
                     {"targetProjectId", "nb"}};
       }},
      {"db_move_note_list",
       [&] {
         return Json{{"listId", id("db_create_context_note_list")},
                     {"sourceScope", "context"},
                     {"targetScope", "project"},
                     {"targetProjectId", "nb"}};
       }},
  };
  expect_met(make_calls(h_, calls, replies), kHeldByDatabaseCalls);
}

// The commands over folders and files on the disk, which write their replies in their bodies.
TEST_F(CommandRepliesTest, FolderCommandsReplyTheListedRecords) {
  const std::filesystem::path project = h_.dir() / "atlas";
  const std::filesystem::path notebook_folder = project / ".tamsork";
  h_.add_notebook("nb", project);
  // An empty .git folder is enough for the calls here, none of which is a git command; those are
  // tested against real repositories below.
  std::filesystem::create_directories(project / "code" / ".git");
  std::filesystem::create_directories(notebook_folder / "plans");
  // Used by name further down: get_changed_artifacts is given this path as changed, and the
  // resource search looks for "plan".
  std::ofstream(notebook_folder / "plans" / "plan.md") << "---\nstatus: open\n---\n# Plan\n";
  std::ofstream(project / "package.json") << "{}";
  auto in_project = [&] { return Json{{"projectPath", project.string()}}; };
  const std::vector<Call> calls{
      {"list_directory",
       [&] {
         return Json{{"path", project.string()}};
       }},
      {"scan_project_folders",
       [&] {
         return Json{{"path", project.string()}};
       }},
      {"check_repo_paths",
       [&] {
         return Json{{"paths", {(project / "code").string()}}};
       }},
      {"get_tamsork_file_tree", in_project},
      {"get_project_artifacts", in_project},
      {"get_changed_artifacts",
       [&] {
         // The changed path is that of a file that exists, so the reply has an artifact to hold to
         // its type.
         return Json{{"projectPath", project.string()},
                     {"changedPaths", {(notebook_folder / "plans" / "plan.md").string()}}};
       }},
      {"search_tamsork_resources",
       [&] {
         return Json{{"projectPath", project.string()}, {"query", "plan"}, {"mode", "all"}};
       }},
  };
  std::map<std::string, Json> replies;
  expect_met(make_calls(h_, calls, replies), kHeldByFolderCalls);
}

class CommandRepliesGitTest : public testing::GitCommandTest {};

// The git commands against real repositories: one with a change, pushed to a bare remote.
TEST_F(CommandRepliesGitTest, GitCommandsReplyTheListedRecords) {
  const std::filesystem::path repo = repo_with_commit();
  const std::filesystem::path remote = sandbox_.init_bare(sandbox_.root() / "remote.git");
  // The new content makes a.txt modified against the commit, and b.txt on the next line is a file
  // git does not know yet. These two states must agree with what git_local_commit is told below.
  std::ofstream(repo / "a.txt") << "one\ntwo\n";
  std::ofstream(repo / "b.txt") << "new\n";
  std::filesystem::create_directories(repo / "sub");
  // Outside the first repository, so that init_git_repo starts from a folder that is in none.
  std::filesystem::create_directories(sandbox_.root() / "fresh");
  auto in_repo = [&] { return Json{{"projectPath", repo.string()}}; };
  const std::vector<Call> calls{
      {"is_git_repo", in_repo},
      {"find_enclosing_git_repo",
       [&] {
         return Json{{"path", (repo / "sub").string()}};
       }},
      {"git_local_changes", in_repo},
      {"git_file_diff",
       [&] {
         // Asked for while the change to a.txt is not yet committed; after the commit there would
         // be no difference left to show.
         return Json{{"projectPath", repo.string()}, {"filePath", "a.txt"}};
       }},
      {"git_remote_status", in_repo},
      {"git_add_remote",
       [&] {
         // Has to come before the push and the pull, which need a remote to talk to. The call to
         // git_remote_status above it covers a repository in which origin is not yet set up. A
         // bare repository on the disk serves as the remote, so no network is used.
         return Json{{"projectPath", repo.string()},
                     {"remoteName", "origin"},
                     {"remoteUrl", remote.string()}};
       }},
      {"git_status_stamp", in_repo},
      {"git_local_commit",
       [&] {
         // `shown` pairs each file with its state, as they stand after the two writes above: a.txt
         // modified and b.txt untracked. Change those writes and this list has to follow.
         return Json{{"projectPath", repo.string()},
                     {"message", "second"},
                     {"shown", Json::parse(R"([["a.txt", "modified"], ["b.txt", "untracked"]])")}};
       }},
      {"git_push_current_branch", in_repo},
      {"git_pull_current_branch", in_repo},
      {"git_commit_history", in_repo},
      {"init_git_repo",
       [&] {
         return Json{{"projectPath", (sandbox_.root() / "fresh").string()}};
       }},
  };
  std::map<std::string, Json> replies;
  expect_met(make_calls(h_, calls, replies), kHeldByGitCalls);
}

// The agent commands against the stand-in agent program, which answers as its script says.
class CommandRepliesAgentTest : public ::testing::Test {
 protected:
  // Ends the agents that the calls started while the harness and the files they use still exist.
  // GoogleTest calls it after a failed test as well, so they are not left running then.
  void TearDown() override { h_.states().state->shutdown_all_agents(); }

  // Declared before the harness so that SHELL is already set while the harness is built, and stays
  // set until it has been destroyed.
  system::testing::ScopedEnv shell_{"SHELL", "/bin/sh"};
  // Members are destroyed in reverse order, so the folder with the agent's script outlives the
  // harness declared after it.
  tamsork_db::testing::TempDir files_;
  // The sink records the events that the agent commands emit. It is neither told to hold nor to
  // fail here, so emitting does not block the sending thread or throw.
  testing::DbCommandHarness h_{
      Services{.events = std::make_shared<tamsork::testing::RecordingEventSink>()}};
};

TEST_F(CommandRepliesAgentTest, AgentCommandsReplyTheListedRecords) {
  const std::filesystem::path script = files_.path() / "agent.script";
  // One line for each request the agent is to answer: the method, the word "reply" and the JSON to
  // give back. The session id "s-1" set here is the one that the prompt and the disconnect below
  // must name.
  std::ofstream(script)
      << R"(initialize reply {"protocolVersion":1,"agentInfo":{"name":"Fake","version":"1"},)"
      << R"("authMethods":["key"]})" << "\n"
      << R"(session/new reply {"sessionId":"s-1","modes":["ask"],"models":["m"]})"
      << "\n"
      << R"(session/prompt reply {"stopReason":"end_turn"})"
      << "\n";
  // The id "a1" is how the later calls name this agent. Its program comes from a macro the build
  // defines, and its arguments are the script written above and a path in the same temporary
  // folder.
  const Json config{{"id", "a1"},
                    {"displayName", "Fake"},
                    {"command", TAMSORK_FAKE_AGENT_BIN},
                    {"args", {script.string(), (files_.path() / "received").string()}},
                    {"workingDirectory", ""}};
  const std::vector<Call> calls{
      {"agent_initialize",
       [&] {
         // First, because the session and the prompt need an agent that is running and has
         // answered this request.
         return Json{{"config", config}};
       }},
      {"agent_new_session",
       [&] {
         return Json{{"agentId", "a1"}, {"workingDirectory", files_.path().string()}};
       }},
      {"agent_send_prompt",
       [] {
         // Names the session that the script's answer to session/new gave out in the call before.
         return Json{{"sessionId", "s-1"},
                     {"content", Json::array({{{"type", "text"}, {"text", "hi"}}})}};
       }},
      {"agent_set_api_key",
       [] {
         // Set, read and delete follow in this order, so that the read finds a key and the delete
         // has one to remove.
         return Json{{"agentId", "a1"}, {"apiKey", "k"}};
       }},
      {"agent_get_api_key",
       [] {
         return Json{{"agentId", "a1"}};
       }},
      {"agent_delete_api_key",
       [] {
         return Json{{"agentId", "a1"}};
       }},
      {"agent_disconnect",
       [] {
         // Last, since it closes the session that the prompt above is sent to.
         return Json{{"sessionId", "s-1"}};
       }},
  };
  std::map<std::string, Json> replies;
  expect_met(make_calls(h_, calls, replies), kHeldByAgentCalls);
}

}  // namespace
}  // namespace tamsork::commands
