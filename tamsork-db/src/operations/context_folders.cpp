/*
 * Creates a context, optionally with a home folder, and turns the outcome into JSON. The name and
 * folder choice are checked first; then the context is stored, the folder made, its starting
 * folders added and the link recorded. A refused name or folder text throws before the context is
 * stored. After that, a failure to make or link the folder becomes a warning in the result, so the
 * caller still receives the new context.
 */
#include "tamsork_db/context_folders.hpp"

#include "tamsork_db/context_operations.hpp"
#include "tamsork_db/error.hpp"
#include "tamsork_db/notebook_paths.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_notebook/text.hpp"
#include "tamsork_system/path_text.hpp"

namespace tamsork_db {
namespace {

using tamsork::system::join_path_text;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The segments of a within-notebook folder text, "." dropped and ".." taking back the segment
// before it. Throws the custom error for a text that is absolute, names a drive or climbs
// above the notebook folder.
std::vector<std::string> segments_within_notebook(std::string_view text) {
  // A drive is recognised by its first two characters, so "C:notes" is refused although it holds
  // no separator.
  const bool names_drive = text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
  // front() needs a non-empty text; create_context_with_home_folder turns an empty one into the
  // choice `none` before it calls this.
  bool leaves = text.front() == '/' || names_drive || is_absolute_path_text(text);
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The bound includes text.size(): for "a/" the last round sees an empty segment and skips it,
  // then start passes the end and the loop stops.
  while (!leaves && start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Climbing is judged at each step, not by where the path ends: "a/../b" gives just "b", but
      // "a/../../b" is refused at the second "..".
      if (segments.empty()) {
        leaves = true;
      } else {
        segments.pop_back();
      }
      continue;
    }
    segments.emplace_back(segment);
  }
  if (leaves) {
    throw Error::custom("The folder must stay inside the notebook: " + std::string(text));
  }
  return segments;
}

// A path-text choice trimmed of blanks and of trailing separators.
std::string_view trimmed_folder_text(std::string_view text) {
  // Blanks go first so that the separator in "notes/ " is at the end when the loop looks for it. A
  // text of separators alone becomes empty. The result is a view into the caller's text.
  text = tamsork_notebook::text::trim(text);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

}  // namespace

JsonObject serialize_starting_folders_result(
    const tamsork_notebook::StartingFoldersResult& result) {
  JsonObject object = JsonObject::object();
  json_field_strings(object, "created", result.created);
  json_field_strings(object, "existing", result.existing);
  json_field_strings(object, "warnings", result.warnings);
  return object;
}

JsonObject serialize_create_context_with_folder_result(
    const CreateContextWithFolderResult& result) {
  JsonObject object = JsonObject::object();
  json_field_value(object, "context", serialize_session_context(result.context));
  json_field_opt_string(object, "linkedFolder", result.linked_folder);
  json_field_strings(object, "startingFolders", result.starting_folders);
  json_field_strings(object, "warnings", result.warnings);
  return object;
}

CreateContextWithFolderResult create_context_with_home_folder(
    Connection& connection, std::string_view project_id, std::string_view name,
    const std::optional<std::string>& description, const std::optional<std::string>& kind,
    const HomeFolderChoice& home) {
  const std::string_view trimmed_name = tamsork_notebook::text::trim(name);
  if (trimmed_name.empty()) throw Error::custom("Context name cannot be empty");
  // A description of blanks alone is stored as no description.
  std::optional<std::string> trimmed_description;
  if (description) {
    const std::string_view trimmed = tamsork_notebook::text::trim(*description);
    if (!trimmed.empty()) trimmed_description = std::string(trimmed);
  }

  HomeFolderChoice::Kind choice = home.kind;
  const std::string_view folder_text = trimmed_folder_text(home.path);
  const bool has_path =
      choice == HomeFolderChoice::Kind::path || choice == HomeFolderChoice::Kind::within_notebook;
  // "/" or a blank text leaves nothing after trimming, so the context is made without a folder.
  if (has_path && folder_text.empty()) choice = HomeFolderChoice::Kind::none;
  // A folder that would leave the notebook is refused before anything is stored.
  std::vector<std::string> segments;
  if (choice == HomeFolderChoice::Kind::within_notebook) {
    segments = segments_within_notebook(folder_text);
  }

  const NotebookRef notebook = get_notebook(connection, project_id);
  const std::string notebook_folder = notebook_dir(notebook.path, notebook.notebook_root_name);

  CreateContextWithFolderResult result;
  result.context = create_context(connection, project_id, trimmed_name, trimmed_description, kind);

  std::string folder;
  // The notebook folder itself gets no starting folders; every other folder choice does.
  bool scaffold = true;
  std::optional<std::string> creation_failure;
  switch (choice) {
    case HomeFolderChoice::Kind::none:
      return result;
    case HomeFolderChoice::Kind::notebook_root:
      folder = notebook_folder;
      scaffold = false;
      // make_directories answers with an error number, zero for success, while make_folders_within
      // answers with an optional text that needs no conversion.
      if (const int error = tamsork_notebook::make_directories(folder))
        creation_failure = tamsork_notebook::os_error_text(error);
      break;
    case HomeFolderChoice::Kind::default_folder: {
      const std::string slug = tamsork_notebook::context_folder_slug(trimmed_name);
      folder = join_path_text(notebook_folder, slug);
      creation_failure = tamsork_notebook::make_folders_within(notebook_folder, {slug});
      break;
    }
    case HomeFolderChoice::Kind::path:
      // A relative text is taken from the notebook folder. Unlike `within_notebook`, this choice
      // does not go through segments_within_notebook, so an absolute path can lie elsewhere.
      folder = is_absolute_path_text(folder_text)
                   ? std::string(folder_text)
                   : tamsork_notebook::join_path_segments(notebook_folder, folder_text);
      if (const int error = tamsork_notebook::make_directories(folder))
        creation_failure = tamsork_notebook::os_error_text(error);
      break;
    case HomeFolderChoice::Kind::within_notebook:
      folder = notebook_folder;
      // The path is built from the cleaned segments, not from the typed text: "a/./b/../c" ends up
      // as a/c below the notebook folder.
      for (const std::string& segment : segments) folder = join_path_text(folder, segment);
      creation_failure = tamsork_notebook::make_folders_within(notebook_folder, segments);
      break;
  }
  const std::string folder_text_shown = utf8::lossy(folder);
  // Without the folder there is nothing to fill or link, so the context is returned with the
  // warning and no linked folder.
  if (creation_failure) {
    result.warnings.push_back("Could not create the folder " + folder_text_shown + ": " +
                              *creation_failure);
    return result;
  }

  if (scaffold) {
    tamsork_notebook::StartingFoldersResult scaffolded =
        tamsork_notebook::scaffold_starting_folders(folder, result.context.kind);
    // Created and existing starting folders are merged into one list here, the created ones first.
    result.starting_folders = std::move(scaffolded.created);
    result.starting_folders.insert(result.starting_folders.end(), scaffolded.existing.begin(),
                                   scaffolded.existing.end());
    result.warnings.insert(result.warnings.end(), scaffolded.warnings.begin(),
                           scaffolded.warnings.end());
  }

  // Only the library's own Error becomes a warning; other exceptions pass through. linked_folder
  // is set after the call, so it stays empty when the link fails.
  try {
    // The member documents that a link answers are of no use here; only the link is made.
    record_folder_link(connection, result.context.id, folder_text_shown);
    result.linked_folder = folder_text_shown;
  } catch (const Error& error) {
    result.warnings.push_back("Could not link the folder " + folder_text_shown + ": " +
                              error.what());
  }
  return result;
}

}  // namespace tamsork_db
