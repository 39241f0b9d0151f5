/*
 * Runs the update commands through the real dispatcher against local web servers, with a small
 * file or folder in place of the installed program. A test publishes a release document, and where
 * needed an archive, then points the updater at it with a ScopedUpdaterConfig kept in scope for
 * the call. It judges the result by the reply, the files left in the program's folder, the
 * captured log, the events sent or the relaunch flag. That flag belongs to the whole process, so
 * the fixture clears it before and after a test. The running version is set to 0.7.0 and the
 * release usually offered is 0.8.0.
 */
#include "commands/update_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "fake_window_host.hpp"
#include "recording_events.hpp"
#include "target_log_capture.hpp"
#include "test_support.hpp"
#include "fixtures/updater/update_test_support.hpp"
#include "updater/relaunch.hpp"
#include "updater/updater_config.hpp"
#include "updater/updater_install.hpp"

namespace tamsork::commands::testing {
namespace {

namespace fs = std::filesystem;
using tamsork::testing::FakeWindowHost;
using tamsork::testing::RecordingEventSink;
using tamsork::testing::TargetLogCapture;
using tamsork::testing::updater::ArchiveEntry;
using tamsork::testing::updater::LoopbackServer;
using tamsork::testing::updater::make_tar_gz;
using tamsork::testing::updater::read_file;
using tamsork::testing::updater::refused_url;
using tamsork::testing::updater::TestKey;
using tamsork::testing::updater::write_file;

const std::string kPage = "https://example.test/download";
// A program of the offered release: it carries that release's mark, as every build does.
const std::string kNewProgram = "new program " + core::release_mark("0.8.0") + "\n";
// The address in this text and the next repeats kPage, so the three must be changed together.
const std::string kUnreachable =
    "Couldn't reach the update server. Check your connection and try again, or download the "
    "latest version from https://example.test/download.";
const std::string kDownloadFailed =
    "Couldn't download the update. Check your connection and try again, or download the latest "
    "version from https://example.test/download.";

// A release document for this test machine's key, "test-target".
std::string release(const std::string& version, std::optional<std::string> notes,
                    std::optional<std::string> url, std::optional<std::string> signature,
                    const std::string& minimum = "0.5.0") {
  // A missing optional leaves its key out of the document instead of writing null, which is how
  // the tests get a release without notes or without a signature.
  Json doc = Json::object();
  doc["version"] = version;
  if (notes) doc["notes"] = *notes;
  doc["pub_date"] = "2025-01-02T03:04:05Z";
  // Present even when no url is given. The document is then valid but offers nothing for this
  // machine, which is a different failure from an unreachable server.
  doc["platforms"] = Json::object();
  if (url) {
    Json entry = Json::object();
    entry["url"] = *url;
    if (signature) entry["signature"] = *signature;
    doc["platforms"]["test-target"] = entry;
  }
  doc["minimum_version"] = minimum;
  return doc.dump();
}

// The update rows alone behind the real dispatcher: they use no shared state.
class UpdateCommands {
 public:
  // The runtime is passed to the dispatcher here, so runtime_ must stay declared before
  // dispatcher_: it is then built first and destroyed last.
  explicit UpdateCommands(Services services)
      : dispatcher_(update_command_rows(), std::make_shared<SharedStates>(), runtime_,
                    std::move(services)) {}

  // EXPECT records a failure without stopping, so the value of a failed call is still returned and
  // the caller's own checks go on to run with it.
  Json ok(const std::string& name) {
    CommandReply reply = call_command(dispatcher_, name, Json::object());
    EXPECT_TRUE(reply.ok) << name << " failed with " << reply.value.dump();
    return reply.value;
  }
  std::string error(const std::string& name) {
    CommandReply reply = call_command(dispatcher_, name, Json::object());
    EXPECT_FALSE(reply.ok) << name << " succeeded with " << reply.value.dump();
    // An error that is not a plain string is returned as its JSON text, so a comparison with an
    // expected message fails readably instead of throwing.
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }

 private:
  Runtime runtime_{2, 2};
  Dispatcher dispatcher_;
};

class UpdateCommandsTest : public ::testing::Test {
 protected:
  // The program starts out with known content and permissions, so a test can tell an untouched
  // program from a replaced one.
  UpdateCommandsTest() {
    write_file(program_, "old program");
    fs::permissions(program_, fs::perms(0755));
    core::clear_relaunch_request();
  }
  ~UpdateCommandsTest() override { core::clear_relaunch_request(); }

  core::UpdaterConfig config(std::vector<std::string> endpoints) const {
    core::UpdaterConfig c;
    c.endpoints = std::move(endpoints);
    c.public_key = key_.public_key_text();
    c.download_page = kPage;
    c.current_version = "0.7.0";
    c.target = "test-target";
    c.installed_program = program_;
    // The loopback server speaks plain http, which the updater otherwise refuses; one test turns
    // this off to show the refusal.
    c.allow_plain_http = true;
    return c;
  }
  core::UpdaterConfig config() const { return config({server_.url("/latest.json")}); }

  // Serves `archive` as the download and a release document offering it with `signature`.
  void offer(const std::string& archive, std::optional<std::string> signature) {
    // The document says 0.8.0 whatever the archive holds, so tests can offer an archive whose own
    // version differs from the announced one.
    server_.serve("/app.tar.gz", archive);
    server_.serve("/latest.json", release("0.8.0", "Notes", server_.url("/app.tar.gz"), signature));
  }

  // The names in the installed program's folder.
  std::vector<std::string> folder_names() const {
    // Used to show that an install, finished or refused, leaves no temporary files or old copies
    // beside the program. A directory is read in no fixed order, hence the sort.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  tamsork_db::testing::TempDir dir_;
  fs::path program_ = dir_ / "tamsork_app";
  TestKey key_;
  LoopbackServer server_;
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  std::shared_ptr<FakeWindowHost> windows_ = std::make_shared<FakeWindowHost>();
  // Declared last because it is given windows_ and events_, which must already exist; the tests
  // keep their own pointers to read what was recorded.
  UpdateCommands h_{Services{.windows = windows_, .events = events_}};
};

TEST_F(UpdateCommandsTest, CheckReportsANewerReleaseWithItsNotes) {
  core::ScopedUpdaterConfig scoped(config());
  // Neither the address nor the signature is real: a check only reads the document and does not
  // download or verify the archive.
  server_.serve("/latest.json", release("0.8.0", "Faster start", "https://h/a", "sig"));
  const Json info = h_.ok("check_for_update");
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"version", "body"}));
  EXPECT_EQ(info["version"], "0.8.0");
  EXPECT_EQ(info["body"], "Faster start");

  server_.serve("/latest.json", release("0.8.0", std::nullopt, "https://h/a", "sig"));
  EXPECT_TRUE(h_.ok("check_for_update")["body"].is_null());

  // Only a higher version is an update; a pre-release of a higher version is one.
  for (const auto& [version, available] : std::vector<std::pair<std::string, bool>>{
           {"0.7.0", false}, {"0.6.9", false}, {"0.7.0-rc.1", false}, {"0.8.0-beta.1", true}}) {
    server_.serve("/latest.json", release(version, "n", "https://h/a", "sig"));
    const Json result = h_.ok("check_for_update");
    // For an update the version is compared, otherwise the whole reply must be null. By the
    // ordering of semantic versions 0.7.0-rc.1 comes before 0.7.0 and is no update, while
    // 0.8.0-beta.1 comes before 0.8.0 but after 0.7.0 and is one.
    EXPECT_EQ(available ? Json(version) : Json(nullptr), available ? result["version"] : result)
        << version;
  }
}

TEST_F(UpdateCommandsTest, CheckTriesTheEndpointsInOrder) {
  LoopbackServer second;
  second.serve("/latest.json", release("0.9.0", "n", "https://h/a", "sig"));
  struct Case {
    const char* what;
    std::string first;
  };
  server_.serve("/broken.json", "{not json");
  // Valid JSON is not enough for a check: without a version that can be parsed, the next endpoint
  // is asked.
  server_.serve("/norelease.json", R"({"version": "nine"})");
  // The body is a perfectly good release of 1.0.0. Were it read in spite of the status 500, the
  // check would report 1.0.0 instead of the second server's 0.9.0.
  server_.serve("/error.json", release("1.0.0", "n", "https://h/a", "sig"), 500);
  for (const auto& c : std::vector<Case>{{"refused", refused_url("/latest.json")},
                                         {"404", server_.url("/missing.json")},
                                         {"500", server_.url("/error.json")},
                                         {"not JSON", server_.url("/broken.json")},
                                         {"no valid version", server_.url("/norelease.json")}}) {
    core::ScopedUpdaterConfig scoped(config({c.first, second.url("/latest.json")}));
    EXPECT_EQ(h_.ok("check_for_update")["version"], "0.9.0") << c.what;
  }
}

TEST_F(UpdateCommandsTest, CheckFailuresReachTheUserAsFriendlyTexts) {
  TargetLogCapture log({"tamsork_app::commands"});
  {
    // One endpoint refuses the connection and the other answers 404; the user sees a single text
    // for both, and the cause goes to the log.
    core::ScopedUpdaterConfig scoped(
        config({refused_url("/latest.json"), server_.url("/missing.json")}));
    EXPECT_EQ(h_.error("check_for_update"), kUnreachable);
  }
  {
    // Plain http is refused unless the configuration allows it, as the product's does not.
    server_.serve("/latest.json", release("0.8.0", "n", "https://h/a", "sig"));
    auto c = config();
    c.allow_plain_http = false;
    core::ScopedUpdaterConfig scoped(c);
    EXPECT_EQ(h_.error("check_for_update"), kUnreachable);
  }
  {
    core::ScopedUpdaterConfig scoped(config());
    // The document is fetched and valid but has no entry for this machine, so the user gets a
    // specific text rather than the one about the connection.
    server_.serve("/latest.json", release("0.8.0", "n", std::nullopt, std::nullopt));
    EXPECT_EQ(h_.error("check_for_update"),
              "No release found for the platform test-target in version 0.8.0. The manifest did "
              "not contain an entry for this platform/target. For Apple Silicon, include "
              "platforms.darwin-aarch64.");
  }
  const auto lines = log.lines();
  // One line for each of the three failed checks above. The assertion stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(lines.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
  // the rest of the line is left open.
  EXPECT_EQ(lines[0].rfind("warning Update check failed: Could not fetch a valid release JSON "
                           "from the remote",
                           0),
            0u)
      << lines[0];
  // The log holds the bare error; the advice about the manifest is added only to the text shown to
  // the user.
  EXPECT_EQ(lines[2],
            "warning Update check failed: No release found for the platform test-target in "
            "version 0.8.0");
}

TEST_F(UpdateCommandsTest, InstallReplacesTheProgramAndRestarts) {
  const std::string archive =
      make_tar_gz({{ArchiveEntry::file, "tamsork_app", kNewProgram, 0755}});
  // The signature covers the bytes of the finished archive, so it has to be made after packing.
  offer(archive, key_.sign(archive));
  core::ScopedUpdaterConfig scoped(config());

  EXPECT_TRUE(h_.ok("install_update").is_null());
  EXPECT_EQ(read_file(program_), kNewProgram);
  EXPECT_EQ(fs::status(program_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The one name left is the program itself: the download and the old program are gone.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"tamsork_app"});
  EXPECT_TRUE(core::relaunch_requested());

  std::uint64_t downloaded = 0;
  bool status_seen = false;
  for (const auto& event : events_->events()) {
    if (event.name == "update-download-progress") {
      EXPECT_FALSE(status_seen) << "progress after the download ended";
      // Each event carries the size of its own chunk, not a running total, so the sum must come to
      // the archive's size. contentLength is that full size in each event.
      downloaded += event.payload["chunkLength"].get<std::uint64_t>();
      EXPECT_EQ(event.payload["contentLength"], archive.size());
    } else if (event.name == "update-status") {
      EXPECT_EQ(event.payload["status"], "DOWNLOADED");
      status_seen = true;
    }
  }
  EXPECT_EQ(downloaded, archive.size());
  EXPECT_TRUE(status_seen);
}

TEST_F(UpdateCommandsTest, InstallSwapsAProgramFolderWhole) {
  const fs::path folder = dir_ / "tamsork";
  fs::create_directories(folder / "bin");
  write_file(folder / "bin" / "tamsork_app", "old");
  // The new archive has no such file. It would survive if the files were copied over the old
  // folder, so its absence shows that the folder is swapped.
  write_file(folder / "only-in-old", "stale");
  const std::string archive =
      make_tar_gz({{ArchiveEntry::folder, "tamsork/", "", 0755},
                   {ArchiveEntry::file, "tamsork/bin/tamsork_app", kNewProgram},
                   {ArchiveEntry::symlink, "tamsork/app", "bin/tamsork_app"}});
  offer(archive, key_.sign(archive));
  auto c = config();
  c.installed_program = folder;
  core::ScopedUpdaterConfig scoped(c);

  EXPECT_TRUE(h_.ok("install_update").is_null());
  EXPECT_EQ(read_file(folder / "bin" / "tamsork_app"), kNewProgram);
  // Read through the archive's symbolic link, so this shows that the link was unpacked and still
  // leads to the program inside the new folder.
  EXPECT_EQ(read_file(folder / "app"), kNewProgram);
  EXPECT_FALSE(fs::exists(folder / "only-in-old"));
  // The second name is the fixture's own program file, which lies beside the folder and is not
  // part of this install.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"tamsork", "tamsork_app"}));
}

TEST_F(UpdateCommandsTest, InstallRefusesWhatIsNotSignedAndWhole) {
  const std::string good = make_tar_gz({{ArchiveEntry::file, "tamsork_app", kNewProgram}});
  // The first entry is good and the signature will be valid, so the refusal can come only while
  // the entries are read. Nothing may be installed by then, although a usable program has already
  // been seen.
  const std::string late_bad = make_tar_gz({{ArchiveEntry::file, "tamsork_app", kNewProgram},
                                            {ArchiveEntry::file, "../escaped", "x"}});
  TestKey stranger;
  struct Case {
    const char* what;
    std::string served;
    std::optional<std::string> signature;
    std::string error;
  };
  // The errors show the order of the checks: a bad signature is reported before unpacking is
  // tried, and the text that is no archive gets as far as unpacking only because it is properly
  // signed.
  const std::vector<Case> cases{
      {"tampered", good + "tail", key_.sign(good),
       "The signature of the downloaded update 0.8.0 is not valid; the download was deleted"},
      {"signed by another key", good, stranger.sign(good),
       "The signature of the downloaded update 0.8.0 is not valid; the download was deleted"},
      {"unsigned", good, std::nullopt,
       "The update 0.8.0 carries no signature; it was not installed"},
      {"malformed signature", good, "bm90IGEgc2lnbmF0dXJl",
       "The signature must hold two lines, a comment and the signature"},
      {"bad entry late in the archive", late_bad, key_.sign(late_bad),
       "The update archive was refused: the entry \"../escaped\" names a parent folder"},
      {"no archive at all", "just text", key_.sign("just text"), "Failed to unpack the update: "},
  };
  TargetLogCapture log({"tamsork_app::commands"});
  core::ScopedUpdaterConfig scoped(config());
  for (const auto& c : cases) {
    offer(c.served, c.signature);
    const std::string error = h_.error("install_update");
    // Compared as a prefix, because the unpacking error goes on with details after the colon. The
    // log must then hold the full text the user received.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
    EXPECT_TRUE(log.wait_for("warning Update install failed: " + error)) << c.what;
    EXPECT_EQ(read_file(program_), "old program") << c.what;
    EXPECT_EQ(folder_names(), std::vector<std::string>{"tamsork_app"}) << c.what;
    EXPECT_FALSE(core::relaunch_requested()) << c.what;
  }
  // An entry unpacked straight into the program's folder would land here, one level up; from a
  // folder inside it, the stray file would show in folder_names instead.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escaped"));
}

// The release document's number is not signed; the version inside the signed archive decides.
// An older build re-offered under a higher number would be a downgrade.
TEST_F(UpdateCommandsTest, InstallRefusesAnArchiveWhoseOwnVersionIsNotNewer) {
  struct Case {
    const char* what;
    std::string program;
    std::string error;
  };
  const std::string refused = "The update 0.8.0 holds version ";
  // Each archive is correctly signed, so the marks alone decide. With 0.9.0 and 0.6.0 in one
  // program the older mark leads to the refusal, so adding a newer mark to an old build does not
  // help. The prefix without a version after it does not count as a mark.
  const std::vector<Case> cases{
      {"an older build", "old build " + core::release_mark("0.6.9"),
       refused + "0.6.9, which is not newer than the running version 0.7.0; it was not installed"},
      {"the running version", core::release_mark("0.7.0") + "\n",
       refused + "0.7.0, which is not newer than the running version 0.7.0; it was not installed"},
      {"a pre-release of the running version", core::release_mark("0.7.0-rc.1"),
       refused + "0.7.0-rc.1, which is not newer than the running version 0.7.0; it was not "
                 "installed"},
      {"a newer mark beside an older one", core::release_mark("0.9.0") + "\n" +
                                               core::release_mark("0.6.0") + "\n",
       refused + "0.6.0, which is not newer than the running version 0.7.0; it was not installed"},
      {"no mark", "program of unknown version " + std::string(core::kReleaseMarkPrefix),
       "The update 0.8.0 does not say which version it holds; it was not installed"},
  };
  core::ScopedUpdaterConfig scoped(config());
  for (const auto& c : cases) {
    const std::string archive = make_tar_gz({{ArchiveEntry::file, "tamsork_app", c.program}});
    offer(archive, key_.sign(archive));
    EXPECT_EQ(h_.error("install_update"), c.error) << c.what;
    EXPECT_EQ(read_file(program_), "old program") << c.what;
    EXPECT_EQ(folder_names(), std::vector<std::string>{"tamsork_app"}) << c.what;
    EXPECT_FALSE(core::relaunch_requested()) << c.what;
  }
}

// A mark is found wherever it stands in a large program, also across the reader's blocks, and
// the running build carries its own.
TEST(ReleaseMarkTest, FoundAnywhereInAFileAndCarriedByThisBuild) {
  tamsork_db::testing::TempDir dir;
  const std::string mark = core::release_mark("1.2.3");
  // Besides the very start and 3 MiB, the mark is placed 10 and 30 bytes before the 1 MiB line, at
  // 1048566 and 1048546, where a reader that looks at blocks one by one could cut it in two.
  for (std::size_t at : {std::size_t{0}, std::size_t{(1 << 20) - 10}, std::size_t{(1 << 20) - 30},
                         std::size_t{3 << 20}}) {
    std::string program(at, 'x');
    program += mark;
    // Zero bytes follow the mark, as they may in a real binary, and must not become part of the
    // version that is read.
    program += std::string(100, '\0');
    write_file(dir / "program", program);
    EXPECT_EQ(core::marked_release_version(dir / "program"), "1.2.3") << at;
  }
  write_file(dir / "program", std::string(2 << 20, 'x'));
  EXPECT_EQ(core::marked_release_version(dir / "program"), std::nullopt);
  // On Linux this path leads to the running test binary, so the mark is checked in a real build
  // and not just in made-up files.
  EXPECT_EQ(core::marked_release_version("/proc/self/exe"),
            std::string(tamsork_db::kReleaseVersion));
}

TEST_F(UpdateCommandsTest, InstallDownloadFailures) {
  TargetLogCapture log({"tamsork_app::commands"});
  core::ScopedUpdaterConfig scoped(config());
  // Nothing listens at the archive's address: a network failure.
  server_.serve("/latest.json", release("0.8.0", "n", refused_url("/app.tar.gz"), key_.sign("x")));
  // Without any answer the user gets the friendly text, while the log keeps the network error. An
  // HTTP status, as in the 404 below, is passed on to the user as it is.
  EXPECT_EQ(h_.error("install_update"), kDownloadFailed);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("warning Update install failed: Network Error: ", 0), 0u);
  // The server answers, but not with the archive.
  server_.serve("/latest.json", release("0.8.0", "n", server_.url("/gone.tar.gz"), key_.sign("x")));
  EXPECT_EQ(h_.error("install_update"), "Download failed with HTTP status 404");
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"tamsork_app"});
}

TEST_F(UpdateCommandsTest, InstallWithoutANewerReleaseDownloadsNothing) {
  TargetLogCapture log({"tamsork_app::commands"});
  server_.serve("/app.tar.gz", "archive");
  // The offered version equals the running one, so the install must stop before the archive is
  // requested; the server's count of hits proves that.
  server_.serve("/latest.json", release("0.7.0", "n", server_.url("/app.tar.gz"), "sig"));
  {
    core::ScopedUpdaterConfig scoped(config());
    EXPECT_EQ(h_.error("install_update"),
              "No newer version is available yet. Try again in a few minutes.");
    EXPECT_EQ(server_.hits("/app.tar.gz"), 0);
    // Having nothing newer is an ordinary outcome and is not logged, unlike the unreachable server
    // below.
    EXPECT_TRUE(log.lines().empty());
  }
  {
    core::ScopedUpdaterConfig scoped(config({refused_url("/latest.json")}));
    // The failure comes from the check that precedes the download, so the user reads the text
    // about reaching the server, not the one about downloading.
    EXPECT_EQ(h_.error("install_update"), kUnreachable);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("warning Update check before install failed: Could not fetch "
                                   "a valid release JSON from the remote",
                                   0),
              0u);
  }
  EXPECT_FALSE(core::relaunch_requested());
}

TEST_F(UpdateCommandsTest, MinimumVersionComesFromTheFirstEndpointThatAnswers) {
  LoopbackServer second;
  // The spaces and the tab around the number are trimmed, so the command replies with "0.6.1".
  second.serve("/latest.json", R"({"minimum_version": "  0.6.1\t"})");
  server_.serve("/nokey.json", R"({"version": "0.8.0"})");
  server_.serve("/number.json", R"({"minimum_version": 6})");
  server_.serve("/blank.json", R"({"minimum_version": "   "})");
  server_.serve("/array.json", R"(["0.6.0"])");
  server_.serve("/broken.json", "not json");
  server_.serve("/error.json", R"({"minimum_version": "9.9.9"})", 503);
  struct Case {
    const char* what;
    std::string first;
    Json expected;
    int second_hits;
  };
  // An endpoint has answered once it gives a good status and valid JSON. If that JSON has no
  // usable text for the key, the reply is null and the second endpoint is not asked. The 503 does
  // not count as an answer, so its 9.9.9 is ignored.
  const std::vector<Case> cases{
      {"first answers 404", server_.url("/missing.json"), "0.6.1", 1},
      {"first refuses", refused_url("/latest.json"), "0.6.1", 1},
      {"first answers 503", server_.url("/error.json"), "0.6.1", 1},
      {"first is not JSON", server_.url("/broken.json"), "0.6.1", 1},
      {"first lacks the key", server_.url("/nokey.json"), nullptr, 0},
      {"first gives a number", server_.url("/number.json"), nullptr, 0},
      {"first gives blank text", server_.url("/blank.json"), nullptr, 0},
      {"first is no object", server_.url("/array.json"), nullptr, 0},
  };
  // The second server counts its hits across all cases, so the expected number is a running total:
  // it reaches 4 after the first four cases and stays there.
  int asked = 0;
  for (const auto& c : cases) {
    core::ScopedUpdaterConfig scoped(config({c.first, second.url("/latest.json")}));
    EXPECT_EQ(h_.ok("read_minimum_version"), c.expected) << c.what;
    asked += c.second_hits;
    EXPECT_EQ(second.hits("/latest.json"), asked) << c.what;
  }
}

TEST_F(UpdateCommandsTest, MinimumVersionWithoutAnAnsweringEndpoint) {
  TargetLogCapture log({"tamsork_app::commands"});
  // An empty list of endpoints ends in the same error as a list in which each one fails.
  for (const auto& endpoints : std::vector<std::vector<std::string>>{
           {refused_url("/latest.json"), server_.url("/missing.json")}, {}}) {
    core::ScopedUpdaterConfig scoped(config(endpoints));
    EXPECT_EQ(h_.error("read_minimum_version"), kUnreachable);
  }
  // This command reports the failure to its caller only; check_for_update writes a warning to the
  // log for the same endpoints.
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tamsork::commands::testing
