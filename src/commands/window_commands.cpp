/*
 * Opens, focuses and closes windows, and remembers which notebook a window shows. Commands enter
 * through the bodies near the end, which unpack the arguments and call the public operations or
 * the window host; a refusal by the host leaves as a CommandError. Windows are found by label: a
 * notebook window's label is derived from its project id, a preview's is `preview-` and the window
 * id. A window that shows a notebook under some other label is found through the registry, which
 * set_window_active_project fills.
 */
#include "commands/window_commands.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/app_log.hpp"
#include "base/window_routes.hpp"
#include "commands/command_rows.hpp"
#include "tamsork_db/uuid.hpp"
#include "tamsork_notebook/text.hpp"

namespace tamsork::commands {
namespace {

constexpr double kNotebookWidth = 1400;
constexpr double kNotebookHeight = 900;
constexpr double kPreviewWidth = 1200;
constexpr double kPreviewHeight = 900;

// Absent, empty and blank ids all come back as nullopt, so `set` has a single case for no
// notebook; an id with spaces around it is stored without them.
std::optional<std::string> trimmed_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string trimmed(tamsork_notebook::text::trim(*id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

struct PreviewConfig {
  std::string window_id;
  std::string resource_id;
  std::string resource_type;
  std::string title;
  std::optional<double> width;
  std::optional<double> height;
};

// The order matters: an index here is also the position in the array form, and indexes below 4 are
// the required strings while 4 and 5 are the optional numbers.
constexpr const char* kPreviewFields[] = {"windowId", "resourceId", "resourceType",
                                          "title",    "width",      "height"};

// Returns the reason for a refusal, or nullopt when the value fits. Null passes for width and
// height only; a null title is refused as not a string.
std::optional<std::string> check_field(const Json& value, std::size_t index) {
  if (index < 4) {
    if (!value.is_string()) {
      return "invalid type: " + describe_found(value) + ", expected a string";
    }
  } else if (!value.is_null() && !value.is_number()) {
    return "invalid type: " + describe_found(value) + ", expected f64";
  }
  return std::nullopt;
}

// Expects a value that check_preview_window_config has accepted: the four string fields are
// dereferenced without a null test.
PreviewConfig read_preview_config(const Json& value) {
  auto at = [&](std::size_t i) -> const Json* {
    if (value.is_array()) return i < value.size() ? &value[i] : nullptr;
    auto it = value.find(kPreviewFields[i]);
    return it == value.end() ? nullptr : &*it;
  };
  auto number = [&](std::size_t i) -> std::optional<double> {
    const Json* v = at(i);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return v->get<double>();
  };
  return {at(0)->get<std::string>(),
          at(1)->get<std::string>(),
          at(2)->get<std::string>(),
          at(3)->get<std::string>(),
          number(4),
          number(5)};
}

}  // namespace

// Returns the first problem found, in field order, or nullopt. An object with only `windowId`
// gives the missing field message for `resourceId`, since index 1 is below 4 and absent. Unknown
// keys in an object are ignored.
std::optional<std::string> check_preview_window_config(const Json& value) {
  if (value.is_array()) {
    // The array form cannot leave out a field, so a default size needs null at positions 4 and 5;
    // four strings alone fail with invalid length 4.
    if (value.size() != 6) {
      return "invalid length " + std::to_string(value.size()) +
             ", expected struct PreviewWindowConfig with 6 elements";
    }
    for (std::size_t i = 0; i < 6; ++i) {
      if (auto reason = check_field(value[i], i)) return reason;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return record_type_mismatch(value, "PreviewWindowConfig");
  for (std::size_t i = 0; i < 6; ++i) {
    auto it = value.find(kPreviewFields[i]);
    if (it == value.end()) {
      if (i < 4) return std::string("missing field `") + kPreviewFields[i] + "`";
      continue;
    }
    if (auto reason = check_field(*it, i)) return reason;
  }
  return std::nullopt;
}

void WindowNotebookRegistry::set(const std::string& window,
                                 const std::optional<std::string>& project_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto id = trimmed_id(project_id)) {
    entries_[window] = *id;
  } else {
    entries_.erase(window);
  }
}

// The project id is compared exactly with the trimmed stored ids, so the caller trims it first.
std::optional<std::string> WindowNotebookRegistry::find_other(
    const std::vector<std::string>& open_windows, const std::string& except,
    const std::string& project_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> found;
  // The walk goes on after a match, so that the entries of closed windows further on are dropped
  // too. The first match in label order wins, because the map is sorted by label.
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool open =
        std::find(open_windows.begin(), open_windows.end(), it->first) != open_windows.end();
    if (!open) {
      it = entries_.erase(it);
      continue;
    }
    if (!found && it->first != except && it->second == project_id) found = it->first;
    ++it;
  }
  return found;
}

std::map<std::string, std::string> WindowNotebookRegistry::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void focus_window(shell::WindowHost& host, const std::string& label) {
  if (!host.has_window(label)) throw CommandError("Window not found: " + label);
  host.restore_window(label);
  if (auto error = host.focus_window(label)) {
    throw CommandError("Failed to focus window '" + label + "': " + *error);
  }
}

void open_project_window(shell::WindowHost& host, const std::string& project_id,
                         const std::string& project_name, const std::string& project_path,
                         const std::optional<std::string>& context_id) {
  struct stat info {};
  // The folder is checked first, so a notebook whose folder is gone is refused even if its window
  // is still open. stat follows symbolic links, so a link to a folder passes both checks.
  if (::stat(project_path.c_str(), &info) != 0) {
    throw CommandError("Notebook folder does not exist: " + project_path);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw CommandError("Notebook folder is not a directory: " + project_path);
  }
  // The label depends on the project id alone, so a second call for the project focuses its
  // window; the name, path and context id passed with it are then unused.
  const std::string label = shell::project_window_label(project_id);
  if (host.has_window(label)) {
    host.restore_window(label);
    if (auto error = host.focus_window(label)) {
      throw CommandError("Failed to focus existing window: " + *error);
    }
    return;
  }
  shell::WindowSpec request{
      label, shell::project_window_route(project_id, project_name, project_path, context_id),
      project_name, kNotebookWidth, kNotebookHeight};
  if (auto error = host.create_window(request)) {
    throw CommandError("Failed to create notebook window: " + *error);
  }
  app_log::info(app_log::kCommands,
                "Created project window for: " + project_name + " (" + project_path + ")");
}

void open_new_main_window(shell::WindowHost& host) {
  shell::WindowSpec request{"main-" + tamsork_db::new_uuid_v4(), "/", "Notebooks", kNotebookWidth,
                            kNotebookHeight};
  if (auto error = host.create_window(request)) {
    throw CommandError("Failed to create new Tamsork window: " + *error);
  }
}

// Returns true only when another window was found and focused; a blank id, or a notebook shown
// just in the calling window, gives false. A failed focus throws.
bool focus_project_window_if_open(shell::WindowHost& host, WindowNotebookRegistry& registry,
                                  const std::string& calling_window,
                                  const std::string& project_id) {
  const std::string id(tamsork_notebook::text::trim(project_id));
  if (id.empty()) return false;
  const std::string target = shell::project_window_label(id);
  // The label is tried first, as it needs no registry entry. The registry then covers a window
  // with another label, say a `main-` window that has switched to this notebook.
  if (target != calling_window && host.has_window(target)) {
    focus_window(host, target);
    return true;
  }
  auto other = registry.find_other(host.window_labels(), calling_window, id);
  if (!other) return false;
  focus_window(host, *other);
  return true;
}

namespace {

Json close_preview_window(CommandContext& ctx) {
  auto& host = *ctx.services.windows;
  const std::string label = "preview-" + ctx.args.string("windowId");
  if (!host.has_window(label)) throw CommandError("Window '" + label + "' not found");
  if (auto error = host.close_window(label)) {
    throw CommandError("Failed to close window: " + *error);
  }
  app_log::info(app_log::kCommands, "Closed preview window: " + label);
  return nullptr;
}

Json focus_if_open(CommandContext& ctx) {
  return focus_project_window_if_open(*ctx.services.windows, *ctx.states.registry, ctx.window,
                                      ctx.args.string("projectId"));
}

Json open_project_in_window(CommandContext& ctx) {
  open_project_window(*ctx.services.windows, ctx.args.string("projectId"),
                      ctx.args.string("projectName"), ctx.args.string("projectPath"),
                      ctx.args.opt_string("contextId"));
  return nullptr;
}

Json open_resource_in_window(CommandContext& ctx) {
  auto& host = *ctx.services.windows;
  PreviewConfig config = read_preview_config(ctx.args.json("config"));
  const std::string label = "preview-" + config.window_id;
  // An open notebook window is focused, but a preview id already in use is an error.
  if (host.has_window(label)) throw CommandError("Window '" + label + "' already exists");
  // value_or replaces only a missing size: with width 800 and no height the window is 800 by 900.
  shell::WindowSpec request{
      label, shell::preview_window_route(config.resource_id, config.resource_type), config.title,
      config.width.value_or(kPreviewWidth), config.height.value_or(kPreviewHeight)};
  if (auto error = host.create_window(request)) {
    throw CommandError("Failed to create window: " + *error);
  }
  app_log::info(app_log::kCommands, "Created preview window: " + label);
  return nullptr;
}

// The window is the calling one, taken from the context and not from an argument, so a page sets
// only its own entry.
Json set_active_project(CommandContext& ctx) {
  ctx.states.registry->set(ctx.window, ctx.args.opt_string("projectId"));
  return nullptr;
}

// The window commands that run as tasks wait for the main thread, where the windows live: they
// wait on the blocking pool, never on a worker.
CommandRow window_task_row(std::string_view name, std::vector<ArgSpec> args, PlainBody body) {
  return blocking_row(name, std::move(args), {}, {ServiceName::windows}, body);
}

// The synchronous ones keep to the main thread's own records and calls.
CommandRow window_row(std::string_view name, std::vector<ArgSpec> args,
                      std::vector<ServiceName> services, PlainBody body) {
  return main_thread_row(name, std::move(args), {StateName::registry}, std::move(services), body);
}

const std::vector<ArgSpec> kOpenArgs{{"projectId", kString},
                                     {"projectName", kString},
                                     {"projectPath", kString},
                                     {"contextId", kString, true}};
const std::vector<ArgSpec> kActiveArgs{{"projectId", kString, true}};
const std::vector<ArgSpec> kPreviewArgs{
    {"config", {ArgKind::record, "PreviewWindowConfig", check_preview_window_config}}};

}  // namespace

// set_window_active_project asks for no service, since its body touches only the registry.
std::vector<CommandRow> window_command_rows() {
  const std::vector<ServiceName> windows{ServiceName::windows};
  const std::vector<ArgSpec> project_id{{"projectId", kString}};
  const std::vector<ArgSpec> window_id{{"windowId", kString}};
  std::vector<CommandRow> rows;
  rows.push_back(window_task_row("close_preview_window", window_id, close_preview_window));
  rows.push_back(window_row("focus_project_window_if_open", project_id, windows, focus_if_open));
  rows.push_back(window_task_row("open_project_in_window", kOpenArgs, open_project_in_window));
  rows.push_back(window_task_row("open_resource_in_window", kPreviewArgs, open_resource_in_window));
  rows.push_back(window_row("set_window_active_project", kActiveArgs, {}, set_active_project));
  return rows;
}

}  // namespace tamsork::commands
