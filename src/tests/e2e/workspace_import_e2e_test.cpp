// A workspace carried between two homes through the real application: exported from the page
// in one home, staged from the page in another, and applied when the application, asked to
// relaunch, starts itself anew. Runs under a virtual display and a private session bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "e2e_support.hpp"
#include "tamsork_db/connection.hpp"
#include "test_support.hpp"
#include "web_driver.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using e2e::eventually;
using e2e::WebDriver;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The application started by a WebKitWebDriver in the current HOME, on its page.
struct AppRun : e2e::AppOnPage {
  AppRun() {
    if (!start()) return;
    pid = e2e::find_process(fs::path(TAMSORK_APP_BIN));
    if (!pid) return;
    ready = eventually(
        [&] { return driver.execute("return typeof window.tamsork === 'object';") == true; });
  }

  std::optional<pid_t> pid;
  bool ready = false;
};

TEST(WorkspaceImportEndToEndTest, ExportStageRelaunchApplies) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  tamsork_db::testing::TempDir first_home;
  tamsork_db::testing::TempDir second_home;
  tamsork_db::testing::ScopedEnv colour_env("NO_COLOR", std::string("1"));
  const fs::path carried = first_home / "carried.db";

  // The first home: a notebook is registered and the workspace exported from the page.
  {
    tamsork_db::testing::ScopedEnv home_env("HOME", first_home.path().string());
    AppRun app;
    ASSERT_TRUE(app.ready);
    {
      auto db = tamsork_db::Connection::open(first_home / ".tamsork/tamsork.db",
                                             tamsork_db::OpenMode::read_write);
      db.execute(
          "INSERT INTO projects (id, name, path, created_at, updated_at) "
          "VALUES ('carried', 'Carried', '/elsewhere', 1, 1);"
          "INSERT INTO agent_api_keys (agent_id, api_key, updated_at) "
          "VALUES ('codex', 'sk-never-exported', 'now');");
    }
    json exported = e2e::invoke(app.driver, "export_workspace", {{"destPath", carried.string()}});
    ASSERT_TRUE(exported.contains("ok")) << exported.dump();
    EXPECT_EQ(exported["ok"]["counts"]["projects"], 1);
    EXPECT_EQ(exported["ok"]["secretsExcluded"], true);
    EXPECT_EQ(file_text(carried).find("sk-never-exported"), std::string::npos);

    app.driver.request("DELETE", "/session/" + app.driver.session + "/window");
    EXPECT_TRUE(eventually([&] { return !e2e::process_alive(*app.pid); }, 10s));
  }

  // The second home: its own workspace, the file staged, then the relaunch.
  tamsork_db::testing::ScopedEnv home_env("HOME", second_home.path().string());
  const fs::path data = second_home / ".tamsork";
  AppRun app;
  ASSERT_TRUE(app.ready);
  json inspected = e2e::invoke(app.driver, "inspect_workspace_file", {{"path", carried.string()}});
  ASSERT_TRUE(inspected.contains("ok")) << inspected.dump();
  EXPECT_EQ(inspected["ok"]["hasMeta"], true);
  EXPECT_EQ(inspected["ok"]["targetIsPopulated"], false);

  // A file that changed since it was looked at is refused with what it holds now; confirmed
  // as it is now, it is staged.
  {
    auto db = tamsork_db::Connection::open(carried, tamsork_db::OpenMode::read_write);
    db.execute(
        "INSERT INTO projects (id, name, path, created_at, updated_at) "
        "VALUES ('late', 'Late', '/later', 1, 1)");
  }
  json refused = e2e::invoke(app.driver, "stage_workspace_import",
                             {{"path", carried.string()},
                              {"confirmedCounts", inspected["ok"]["counts"]}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("it now holds 2 notebooks"),
            std::string::npos)
      << refused.dump();
  EXPECT_FALSE(fs::exists(data / "pending-import.db"));
  json again = e2e::invoke(app.driver, "inspect_workspace_file", {{"path", carried.string()}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  json staged = e2e::invoke(
      app.driver, "stage_workspace_import",
      {{"path", carried.string()}, {"confirmedCounts", again["ok"]["counts"]}});
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  EXPECT_EQ(staged["ok"]["counts"]["projects"], 2);
  const std::string backup_path = staged["ok"]["backupPath"];
  ASSERT_TRUE(fs::exists(data / "pending-import.db"));

  // The relaunch never answers: the call is sent and left.
  app.driver.execute("window.tamsork.invoke('relaunch_for_workspace_import', {}); return null;");

  // The same process runs the program anew, and its start-up applies the staged file.
  EXPECT_TRUE(eventually([&] { return !fs::exists(data / "pending-import.db"); }, 30s));
  EXPECT_TRUE(e2e::process_alive(*app.pid));
  EXPECT_EQ(e2e::find_process(fs::path(TAMSORK_APP_BIN)), app.pid);
  std::string cmdline = file_text("/proc/" + std::to_string(*app.pid) + "/cmdline");
  EXPECT_NE(cmdline.find("--automation"), std::string::npos);

  // Reading waits for the new run to have opened the database.
  EXPECT_TRUE(eventually([&] {
    try {
      auto db = tamsork_db::Connection::open(data / "tamsork.db", tamsork_db::OpenMode::read_only);
      return tamsork_db::testing::scalar(
                 db, "SELECT group_concat(id) FROM (SELECT id FROM projects ORDER BY id)") ==
             "carried,late";
    } catch (const std::exception&) {
      return false;
    }
  }));
  // The start backed up the workspace it replaced and says so; the staging's backup stays.
  const json report = json::parse(file_text(data / "last-import.json"), nullptr, false);
  EXPECT_EQ(report.value("outcome", ""), "applied");
  EXPECT_TRUE(fs::exists(report.value("backupPath", ""))) << report.dump();
  EXPECT_TRUE(fs::exists(backup_path));

  // The relaunched run is ours to end.
  ::kill(*app.pid, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !e2e::process_alive(*app.pid); }, 10s));
}

}  // namespace
}  // namespace tamsork
