#pragma once

// What the end-to-end tests share beside the driver itself: files and repositories to set up,
// the application started on its page, and where screenshots go.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tamsork_system/process.hpp"
#include "web_driver.hpp"

namespace tamsork::e2e {

// Writes `text` to `file`, making its folders first.
inline void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Runs git in `repo`; a failing command fails the test.
inline void git(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-C", repo.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto result = system::run_process("git", all);
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;
}

// Has git refuse every commit in `repo`: a pre-commit hook that writes `reason` and forty lines
// more to its error output and fails. Removing the file it answers lets commits through again.
inline std::filesystem::path refuse_commits(const std::filesystem::path& repo,
                                            const std::string& reason) {
  const std::filesystem::path hook = repo / ".git/hooks/pre-commit";
  std::string hook_text = "echo '" + reason + "' >&2\n";
  for (int line = 1; line <= 40; ++line) {
    hook_text += "echo 'check " + std::to_string(line) + " of the review list' >&2\n";
  }
  write(hook, "#!/bin/sh\n" + hook_text + "exit 1\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  return hook;
}

// What `git` prints in `repo` for `args`, or "" when it fails.
inline std::string git_output(const std::filesystem::path& repo,
                              const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-C", repo.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto result = system::run_process("git", all);
  return result.exit_status == 0 ? result.standard_output : std::string();
}

// The characters of `text`, one key each.
inline std::vector<std::string> keys_of_text(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.push_back(std::string(1, c));
  return keys;
}

// The message of the last commit in `repo`, with its line end.
inline std::string last_commit_message(const std::filesystem::path& repo) {
  return system::run_process("git", {"-C", repo.string(), "log", "-1", "--format=%s"})
      .standard_output;
}

// Where the screenshot of the screen called `name` goes: the test output folder.
inline std::filesystem::path screenshot_file(const std::string& name) {
  return std::filesystem::path(TAMSORK_TEST_OUTPUT_DIR) / "ui" / (name + ".png");
}

// Saves the screenshot of the screen called `name` once the page's last change has been drawn.
inline bool screenshot_when_drawn(WebDriver& driver, const std::string& name) {
  await_drawn(driver);
  return driver.screenshot(screenshot_file(name));
}

// A call on the session bus; null (the error dropped) when it fails.
inline GVariant* bus_call(GDBusConnection* bus, const char* name, const char* path,
                          const char* interface, const char* method, GVariant* arguments,
                          const char* reply_type) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, arguments,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000,
                                     nullptr, nullptr);
}

inline GVariant* bus_daemon_call(GDBusConnection* bus, const char* method, GVariant* arguments,
                                 const char* reply_type) {
  return bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  method, arguments, reply_type);
}

// Activates an action of the application running as `pid` through the actions it offers on
// the session bus (as a desktop's menus do); true when one of its connections took the call.
inline bool activate_app_action(pid_t pid, const char* action) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool done = false;
  if (GVariant* names = bus_daemon_call(bus, "ListNames", nullptr, "(as)")) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (!done && g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* owner =
          bus_daemon_call(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
      if (owner == nullptr) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner, "(u)", &owner_pid);
      g_variant_unref(owner);
      if (static_cast<pid_t>(owner_pid) != pid) continue;
      GVariant* arguments = g_variant_new("(s@av@a{sv})", action,
                                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
      if (GVariant* reply = bus_call(bus, name, "/com/tamsork/app", "org.gtk.Actions", "Activate",
                                     arguments, "()")) {
        g_variant_unref(reply);
        done = true;
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  g_object_unref(bus);
  return done;
}

// A WebKitWebDriver and the application it starts in the current HOME. The driver process
// ends with it; the automation session only when `end` is called.
struct AppOnPage {
  DriverProcess process;
  WebDriver driver{process.port()};

  // Starts the driver and the application under it on the app's page.
  ::testing::AssertionResult start() {
    if (!process.started()) return ::testing::AssertionFailure() << "WebKitWebDriver did not start";
    if (!process.ready(driver)) return ::testing::AssertionFailure() << "WebKitWebDriver not ready";
    json session = driver.start_app_session(TAMSORK_APP_BIN);
    if (!session["value"].contains("sessionId")) {
      return ::testing::AssertionFailure() << session.dump();
    }
    driver.open_app_page();
    return ::testing::AssertionSuccess();
  }

  // Ends the automation session, and with it the application.
  void end() {
    if (!driver.session.empty()) driver.session_request("DELETE", "");
  }
};

}  // namespace tamsork::e2e
