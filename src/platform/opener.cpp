#include "platform/opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "tamsork_system/process.hpp"

namespace tamsork::platform {
namespace {

// The Linux programs that stand in for the macOS ones (P: the absolute folder or file path).
// Where several are listed, they are tried in order: editors until one succeeds, terminals
// until one is installed.
//
//   what                   folders  files  Linux
//   editor "cursor"        yes      yes    cursor P
//   editor "vscode"        yes      yes    code P
//   editor "code"          yes      yes    code P
//   editor "antigravity"   yes      yes    antigravity P
//   editor "claude"        no       yes    claude-desktop P
//   editor "codex"         yes      yes    gtk-launch codex P | codex app P  (a file: its folder)
//   Terminal                               x-terminal-emulator | gnome-terminal | konsole |
//                                          xterm, each started in the folder, no arguments
//   Finder (reveal)                        D-Bus org.freedesktop.FileManager1.ShowItems,
//                                          else xdg-open on the folder that holds the item
//   browser                                xdg-open on the HTML file
//
// "claude" goes to the desktop application: the `claude` command-line program would take P
// as a prompt and start working on it. `gtk-launch` starts an installed application by its
// desktop id, as `open -a` does by application name. A terminal is started in its folder
// rather than told it through an option, since those options differ from terminal to terminal.
struct EditorRule {
  std::string_view identifier;
  bool folders;
  bool files;
  std::vector<std::vector<std::string_view>> launches;  // program and arguments; "P" is the path
};

const std::vector<EditorRule>& editor_rules() {
  static const std::vector<EditorRule> rules = {
      {"cursor", true, true, {{"cursor", "P"}}},
      {"vscode", true, true, {{"code", "P"}}},
      {"code", true, true, {{"code", "P"}}},
      {"antigravity", true, true, {{"antigravity", "P"}}},
      {"claude", false, true, {{"claude-desktop", "P"}}},
      {kCodexEditor, true, true, {{"gtk-launch", "codex", "P"}, {"codex", "app", "P"}}},
  };
  return rules;
}

constexpr std::array<std::string_view, 4> kTerminals = {"x-terminal-emulator", "gnome-terminal",
                                                        "konsole", "xterm"};

const EditorRule* find_rule(std::string_view identifier) {
  for (const auto& rule : editor_rules()) {
    if (rule.identifier == identifier) return &rule;
  }
  return nullptr;
}

}  // namespace

LaunchResult SystemOpener::launch(const Launch& launch) {
  // The program belongs to the desktop session, not to this process: a session of its own
  // keeps it alive when the application's terminal or process group is signalled.
  system::ProcessOptions options;
  options.working_folder = launch.working_directory;
  options.own_session = true;
  system::Child child = system::Child::spawn(launch.program, launch.arguments, options);
  LaunchResult result;
  if (!child.started()) {
    result.start_error = child.start_error();
    return result;
  }
  system::ProcessResult collected;
  // A program still running after the grace period, or a helper it left holding the pipes,
  // is left to run: the child detaches when it goes out of scope.
  const bool exited =
      child.wait_until(std::chrono::steady_clock::now() + grace_, /*stop_at_exit=*/true, collected);
  result.standard_output = std::move(collected.standard_output);
  result.standard_error = std::move(collected.standard_error);
  if (exited) {
    result.exit_status = collected.exit_status;
    result.signal = collected.signal;
  } else {
    result.running = true;
  }
  return result;
}

std::optional<std::string> SystemOpener::show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string reason = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    return reason;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string reason = error != nullptr ? error->message : "no reply";
    g_clear_error(&error);
    return reason;
  }
  g_variant_unref(reply);
  return std::nullopt;
}

std::shared_ptr<Opener> system_opener() {
  static const auto opener = std::make_shared<SystemOpener>();
  return opener;
}

bool editor_offered(std::string_view identifier, EditorUse use) {
  const EditorRule* rule = find_rule(identifier);
  if (rule == nullptr) return false;
  return use == EditorUse::folder ? rule->folders : rule->files;
}

std::vector<Launch> editor_launches(std::string_view identifier, const std::string& path) {
  std::vector<Launch> launches;
  const EditorRule* rule = find_rule(identifier);
  if (rule == nullptr) return launches;
  for (const auto& words : rule->launches) {
    Launch launch{std::string(words.front()), {}, {}};
    for (std::size_t i = 1; i < words.size(); ++i) {
      launch.arguments.push_back(words[i] == "P" ? path : std::string(words[i]));
    }
    launches.push_back(std::move(launch));
  }
  return launches;
}

std::vector<Launch> terminal_launches(const std::string& folder) {
  std::vector<Launch> launches;
  for (auto program : kTerminals) launches.push_back({std::string(program), {}, folder});
  return launches;
}

Launch default_application_launch(const std::string& file) { return {"xdg-open", {file}, {}}; }

LaunchResult reveal_in_file_manager(Opener& opener, const std::string& path) {
  const std::string absolute = absolute_path_text(path);
  const std::string uri = file_uri(absolute);
  if (!uri.empty() && !opener.show_items(uri)) {
    LaunchResult shown;
    shown.exit_status = 0;
    return shown;
  }
  std::string trimmed = absolute;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent = std::filesystem::path(trimmed).parent_path().string();
  if (parent.empty()) parent = "/";
  return opener.launch(default_application_launch(parent));
}

std::string file_uri(const std::string& absolute_path) {
  char* uri = g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace tamsork::platform
