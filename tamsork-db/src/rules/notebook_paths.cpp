/*
 * Converts between the paths stored for a notebook and full paths, and reads notebook references
 * from project rows. A reference carries the project path and a normalized folder name;
 * notebook_dir joins the two, resolve_notebook_path builds on that for stored paths, and
 * notebook_relative_path goes the other way. The work is on text alone, except for
 * detect_notebook_root_name, which looks at the disk.
 */
#include "tamsork_db/notebook_paths.hpp"

#include <sys/stat.h>

#include "tamsork_db/entity.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// The platform's join: an absolute part replaces the base.
std::string join_path(std::string_view base, std::string_view part) {
  if (part.starts_with("/")) return std::string(part);
  std::string out(base);
  // An empty base gets no slash, since adding one would turn a relative part into an absolute
  // path.
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(part);
  return out;
}

std::string strip_leading_dot_slashes(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return std::string(path);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

NotebookRef notebook_ref_from_project(const Project& project) {
  return {project.id, project.path, normalize_notebook_root_name(project.notebook_root_name)};
}

std::vector<NotebookRef> list_notebooks(Connection& connection) {
  Statement statement = connection.prepare(entities::select_all_sql<Project>());
  std::vector<NotebookRef> notebooks;
  while (statement.step()) {
    notebooks.push_back(notebook_ref_from_project(read_project_row(statement.row())));
  }
  return notebooks;
}

// A missing notebook throws here, while find_notebook_by_path reports one as nullopt.
NotebookRef get_notebook(Connection& connection, std::string_view id) {
  auto project = entities::find_by_id<Project>(connection, id);
  if (!project) throw Error::custom("Notebook not found: " + std::string(id));
  return notebook_ref_from_project(*project);
}

std::optional<NotebookRef> find_notebook_by_path(Connection& connection, std::string_view path) {
  Statement statement =
      connection.prepare(entities::select_all_sql<Project>() + " WHERE \"path\" = ? LIMIT 1");
  statement.bind(1, path);
  if (!statement.step()) return std::nullopt;
  return notebook_ref_from_project(read_project_row(statement.row()));
}

std::string normalize_notebook_root_name(std::string_view name) {
  std::string_view trimmed = tamsork_notebook::text::trim(name);
  return trimmed.empty() ? std::string(kDefaultNotebookRootName) : std::string(trimmed);
}

// The project-folder name means the notebook is the project folder itself, so the path is returned
// without a join.
std::string notebook_dir(std::string_view project_path, std::string_view name) {
  if (tamsork_notebook::text::trim(name) == kProjectFolderRootName)
    return std::string(project_path);
  return join_path(project_path, normalize_notebook_root_name(name));
}

std::string detect_notebook_root_name(std::string_view project_path) {
  std::string candidate = join_path(project_path, kDefaultNotebookRootName);
  struct stat info {};
  // stat follows symbolic links, so a link to a directory counts. A failed call of whatever cause
  // selects the project folder.
  if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return std::string(kDefaultNotebookRootName);
  }
  return std::string(kProjectFolderRootName);
}

bool is_absolute_path_text(std::string_view path) {
  std::string_view trimmed = tamsork_notebook::text::trim(path);
  if (trimmed.empty()) return false;
  if (trimmed.front() == '/') return true;
  // Accepts "C:/x" and "C:\x" on every platform but not "C:x". The size test guards the three
  // index reads.
  return trimmed.size() >= 3 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':' &&
         (trimmed[2] == '/' || trimmed[2] == '\\');
}

std::string resolve_notebook_path(std::string_view project_path, std::string_view name,
                                  std::string_view stored_path) {
  std::string_view trimmed = tamsork_notebook::text::trim(stored_path);
  if (trimmed.empty() || trimmed == ".") return notebook_dir(project_path, name);
  // A drive path must be caught before the join, because join_path treats just a leading slash as
  // absolute and would append "C:/x" to the notebook folder.
  if (is_absolute_path_text(trimmed)) return std::string(trimmed);
  return join_path(notebook_dir(project_path, name), trimmed);
}

// "a\b\" becomes "a/b", and "/" alone becomes empty because trailing slashes are dropped without
// exception.
std::string normalize_path_separators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Drops empty and "." parts, so "/w//a/./b/" becomes "/w/a/b". Parts named ".." are kept as they
// are.
std::string normalize_project_path(std::string_view path) {
  std::string out = path.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  // The bound includes path.size(), where substr still gives a valid empty part; the next step
  // moves start past the end and stops the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  if (out.empty() && !path.empty()) return ".";
  return out;
}

std::string notebook_relative_path(std::string_view project_path, std::string_view name,
                                   std::string_view path) {
  const std::string p = normalize_path_separators(path);
  if (p.empty()) return p;
  const std::string j = normalize_path_separators(project_path);
  // The closing slash keeps a sibling such as "/w/atlas2" from matching project "/w/atlas".
  const std::string project_prefix = j + "/";

  if (tamsork_notebook::text::trim(name) == kProjectFolderRootName) {
    if (p == j) return ".";
    if (p.starts_with(project_prefix)) return p.substr(project_prefix.size());
    return strip_leading_dot_slashes(p);
  }

  // With project "/w/atlas" and folder "notes", both "/w/atlas/notes/a.md" and "notes/a.md" give
  // "a.md", and the folder itself gives ".".
  const std::string r = normalize_notebook_root_name(name);
  const std::string root_prefix = r + "/";
  if (p == j + "/" + r || p == r) return ".";
  if (p.starts_with(project_prefix)) {
    std::string_view s = std::string_view(p).substr(project_prefix.size());
    if (s == r) return ".";
    if (s.starts_with(root_prefix)) return std::string(s.substr(root_prefix.size()));
    // Inside the project but outside the notebook folder: a project-relative text would be
    // read back inside the notebook folder, as another file, so the full path is kept.
    return p;
  }
  if (p.starts_with(root_prefix)) return p.substr(root_prefix.size());
  return strip_leading_dot_slashes(p);
}

std::string validate_notebook_folder_name(std::string_view name) {
  std::string_view trimmed = tamsork_notebook::text::trim(name);
  if (trimmed.empty()) throw NotebookFolderNameError("Notebook folder name cannot be empty");
  if (trimmed == "." || trimmed == "..") {
    throw NotebookFolderNameError("Notebook folder name cannot be '.' or '..'");
  }
  if (trimmed.find_first_of("/\\") != std::string_view::npos) {
    throw NotebookFolderNameError("Notebook folder name cannot contain '/' or '\\'");
  }
  if (tamsork_notebook::text::contains_white_space(trimmed)) {
    throw NotebookFolderNameError("Notebook folder name cannot contain spaces");
  }
  // The size is in bytes, which equals characters for names that pass the ASCII check below. A
  // long non-ASCII name is therefore refused for its length first.
  if (trimmed.size() > kMaxNotebookFolderNameBytes) {
    throw NotebookFolderNameError("Notebook folder name must be 64 characters or fewer");
  }
  for (char c : trimmed) {
    bool allowed = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) {
      throw NotebookFolderNameError(
          "Notebook folder name may only contain letters, numbers, '.', '_' and '-'");
    }
  }
  return std::string(trimmed);
}

}  // namespace tamsork_db
