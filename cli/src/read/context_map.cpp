/*
 * Builds the text that describes one connected context, from the reads to the finished string.
 * load_context_map resolves the context, fills a ContextMap with reads scoped to the context or to
 * its notebook, and hands it to render_context_map. That function works from the map alone: it
 * gathers lines section by section and joins them at the end. The compact style uses the helpers
 * here, which shorten descriptions and point to the command with the full text, while the full
 * style goes to the shared section renderers. Both styles close with general_section.
 */
#include "read/context_map.hpp"

#include <algorithm>

#include "read/output/sections.hpp"
#include "read/output/text.hpp"
#include "workspace/notebook.hpp"
#include "workspace/targets.hpp"

namespace tamsork::cli::read {

using workspace::load_read_target;
using workspace::push_linked_repo_hint;
using workspace::ReadTarget;
using workspace::ToolDatabase;

namespace {

namespace reads = tamsork_db::reads;
using Lines = std::vector<std::string>;

void append(Lines& lines, Lines more) {
  for (std::string& line : more) lines.push_back(std::move(line));
}

// Tells the reader which command prints the uncut descriptions. For the command "notes", the
// context "Login" and the notebook "Work" it gives: Full text: notes "Login" --notebook "Work".
std::string full_text_line(std::string_view command, const ContextMap& map) {
  return "Full text: " + std::string(command) + " \"" + map.context.name + "\" --notebook \"" +
         map.notebook_name + "\"";
}

// Returns the text after the last slash, so "/n/docs" gives "docs"; a text with no slash comes
// back whole. A trailing slash would give an empty name.
std::string last_component(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Folder layouts become the [folders] lines and count neither in the heading nor against the
// limit. The listed pointers refer into map.documents, which must stay unchanged while they are
// used.
Lines compact_documents(const ContextMap& map) {
  const auto& documents = map.documents;
  std::vector<const DocEntry*> listed;
  for (const DocEntry& entry : documents) {
    if (entry.kind != DocEntryKind::folder_layout) listed.push_back(&entry);
  }
  Lines lines{"Documents (" + std::to_string(listed.size()) + ")"};

  // Distinct folders in order of first appearance. Empty and unreadable linked folders are skipped
  // because their own entry is printed further down, but one that also has a layout entry still
  // gets in through that entry.
  std::vector<std::string> folders;
  for (const DocEntry& entry : documents) {
    if (!entry.folder || entry.kind == DocEntryKind::empty_linked_folder ||
        entry.kind == DocEntryKind::unreadable_linked_folder) {
      continue;
    }
    if (std::find(folders.begin(), folders.end(), *entry.folder) == folders.end()) {
      folders.push_back(*entry.folder);
    }
  }
  for (const std::string& folder : folders) {
    std::string counts;
    // A folder without visible sub-folders has no layout entry. Its counts stay empty, and
    // trim_end is there for the two spaces the line would otherwise end in.
    auto layout = std::find_if(documents.begin(), documents.end(), [&folder](const DocEntry& e) {
      return e.kind == DocEntryKind::folder_layout && e.folder == folder;
    });
    if (layout != documents.end()) {
      for (const auto& [name, count] : layout->sub_folders) {
        if (!counts.empty()) counts += " \u00B7 ";
        counts += name + " (" + std::to_string(count) + ")";
      }
    }
    lines.push_back(trim_end("- [folders] " + folder + "/  " + counts));
  }
  append(lines, render_kind_folders(map.context.kind, documents));

  for (std::size_t i = 0; i < listed.size() && i < kDocumentLimit; ++i) {
    const DocEntry& entry = *listed[i];
    if (entry.kind != DocEntryKind::folder_member || !entry.folder) {
      lines.push_back(render_doc_entry(entry));
      continue;
    }
    // The folder was printed above, so members are shown relative to it: "/n/docs/plan/a.md" in
    // "/n/docs" becomes "plan/a.md", or "docs/plan/a.md" when two or more folders were collected.
    std::string_view relative = entry.shown;
    const std::string prefix = *entry.folder + "/";
    if (relative.starts_with(prefix)) relative.remove_prefix(prefix.size());
    // With members from several folders, each line says which folder it is in.
    if (folders.size() >= 2) {
      lines.push_back("- " + last_component(*entry.folder) + "/" + std::string(relative));
    } else {
      lines.push_back("- " + std::string(relative));
    }
  }
  if (listed.size() > kDocumentLimit) {
    lines.push_back("- ... " + std::to_string(listed.size() - kDocumentLimit) + " more");
  }
  return lines;
}

// The cut flag stays set once one description was shortened, so a single closing line covers all
// the notes.
Lines compact_notes(const ContextMap& map) {
  std::vector<SectionItem> items;
  bool cut = false;
  for (const NoteSummary& note : map.notes) {
    const std::string type = normalize_note_type(note.note_type);
    // Only these three types have their description cut here; any other type, and a note without a
    // description, goes through render_note_line.
    const bool shortened_type = type == "idea" || type == "insight" || type == "decision";
    if (note.description && !note.description->empty() && shortened_type) {
      auto [short_text, was_cut] = shorten_text(*note.description);
      cut = cut || was_cut;
      items.push_back({note.list_id, "[" + type + "] " + note.title + " - " + short_text});
    } else {
      items.push_back({note.list_id, render_note_line(note)});
    }
  }
  Lines lines =
      render_list_section("Notes", note_type_summary(map.notes), items, map.note_lists, true);
  if (cut) lines.push_back(full_text_line("notes", map));
  return lines;
}

Lines compact_tasks(const ContextMap& map) {
  std::vector<SectionItem> items;
  bool cut = false;
  for (const TaskSummary& task : map.tasks) {
    // An empty status is shown as open.
    const std::string status = task.status.empty() ? "open" : task.status;
    const bool described = task.description && !task.description->empty();
    if (task.status == "completed") {
      // A completed task's description is left out altogether.
      cut = cut || described;
      items.push_back({task.list_id, "[completed] " + task.title + done_suffix(task)});
    } else if (described) {
      auto [short_text, was_cut] = shorten_text(*task.description);
      cut = cut || was_cut;
      items.push_back({task.list_id, "[" + status + "] " + task.title + " - " + short_text});
    } else {
      items.push_back({task.list_id, render_task_line(task)});
    }
  }
  Lines lines =
      render_list_section("Tasks", task_status_summary(map.tasks), items, map.task_lists, true);
  // The hint also appears when no text was shortened but a completed task had a description, since
  // that was left out.
  if (cut) lines.push_back(full_text_line("tasks", map));
  return lines;
}

// Starts with its own blank line, so the caller adds no separator. With nothing to tell it returns
// no lines, which leaves no stray gap at the end of the map.
Lines general_section(const ContextMap& map) {
  if (map.general_notes.empty() && map.general_tasks.empty() && map.completed_general_tasks == 0) {
    return {};
  }
  Lines lines{""};
  if (map.with_general) {
    append(lines,
           render_notes_section("General notes", map.general_notes, map.general_note_lists, true));
    lines.push_back("");
    append(lines,
           render_tasks_section("General tasks", map.general_tasks, map.general_task_lists, true));
  } else {
    lines.push_back("General notes and tasks in the " + map.notebook_name +
                    " notebook (separate from this context)");
    std::string counts = "- Notes: " + std::to_string(map.general_notes.size()) +
                         "   Open tasks: " + std::to_string(map.general_tasks.size());
    if (auto summary = task_status_summary(map.general_tasks); !summary.empty()) {
      counts += " (" + summary + ")";
    }
    lines.push_back(std::move(counts));
    lines.push_back("- read with: general-notes / general-tasks  (or connect --with-project)");
  }
  // Stands outside the choice above, so the count is given with either form.
  if (map.completed_general_tasks > 0) {
    lines.push_back("- " + std::to_string(map.completed_general_tasks) +
                    " completed general tasks in the archive (not loaded) \u2014 general-tasks "
                    "--status completed [--search TEXT]");
  }
  return lines;
}

}  // namespace

std::string render_context_map(const ContextMap& map, MapStyle style) {
  const ContextSummary& context = map.context;
  // A context without a kind, or with an empty one, is shown as "custom".
  Lines lines{"Tamsork connected context: " + context.name, "Notebook: " + map.notebook_name,
              "Status: " + context.status,
              "Kind: " + (context.kind && !context.kind->empty() ? *context.kind : "custom")};
  if (context.description && !context.description->empty()) {
    lines.push_back("Description: " + *context.description);
  }
  lines.push_back(render_context_counts(map.documents, map.notes, map.tasks, map.groups.size()));
  lines.push_back("Connected for this session, alongside any other contexts you connect.");
  lines.push_back("");
  if (style == MapStyle::full) {
    append(lines, render_documents(map.documents, context.kind));
    lines.push_back("");
    append(lines, render_notes_section("Notes", map.notes, map.note_lists, true));
    lines.push_back("");
    append(lines, render_tasks_section("Tasks", map.tasks, map.task_lists, true));
  } else {
    append(lines, compact_documents(map));
    lines.push_back("");
    append(lines, compact_notes(map));
    lines.push_back("");
    append(lines, compact_tasks(map));
  }
  if (!map.groups.empty()) {
    lines.push_back("");
    append(lines, render_context_groups(map.groups));
  }
  if (!map.repos.empty()) {
    lines.push_back("");
    append(lines, render_repos(map.repos, false));
  }
  append(lines, general_section(map));

  // Line feeds go between the lines and one more at the end, so the three lines "a", "" and "b"
  // become "a\n\nb\n". An empty element is how a section gets its blank line.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out + "\n";
}

std::string load_context_map(ToolDatabase& database, const std::optional<std::string>& context,
                             bool with_general, MapStyle style) {
  ReadTarget target = load_read_target(database, context);
  auto& connection = database.connection;
  // The same read functions serve both scopes: the context scope gives the map's own notes and
  // tasks, the notebook scope the general ones.
  const auto context_scope = reads::ReadScope::context(target.context.id);
  const auto notebook_scope = reads::ReadScope::notebook(target.notebook->id);

  ContextMap map;
  map.documents = collect_context_documents(connection, *target.notebook, target.context.id);
  // Hidden members go before rendering, so the counts line and the Documents heading work from the
  // same reduced set.
  if (style == MapStyle::compact) drop_hidden_folder_members(map.documents);
  map.notes = reads::list_scope_notes(connection, context_scope);
  map.note_lists = reads::list_item_lists(connection, context_scope, false);
  map.tasks = reads::list_scope_tasks(connection, context_scope, false);
  map.task_lists = reads::list_item_lists(connection, context_scope, true);
  map.groups = read_context_groups(connection, target.context.id);
  map.repos = read_notebook_repos(connection, target.notebook->id);
  map.general_notes = reads::list_scope_notes(connection, notebook_scope);
  map.general_note_lists = reads::list_item_lists(connection, notebook_scope, false);
  // The last argument differs from the context's task read: here completed tasks are left out, and
  // count_completed_tasks supplies their number instead.
  map.general_tasks = reads::list_scope_tasks(connection, notebook_scope, true);
  map.general_task_lists = reads::list_item_lists(connection, notebook_scope, true);
  map.completed_general_tasks = reads::count_completed_tasks(connection, notebook_scope);
  map.notebook_name = target.notebook->name;
  map.context = target.context;
  map.with_general = with_general;

  return push_linked_repo_hint(render_context_map(map, style), *target.notebook,
                               target.picked_by_linked_repo);
}

}  // namespace tamsork::cli::read
