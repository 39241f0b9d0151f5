// What the page reaches of local files: files in the asset scope through <img>, fetch() and
// XHR, and the file facility window.tamsork.fs within the home and the application's data
// folder; nothing outside either. Drives the real application through WebKitWebDriver under a
// virtual display and a private session bus (see its registration).

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e_support.hpp"
#include "test_support.hpp"
#include "web_driver.hpp"

namespace tamsork {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using e2e::eventually;
using e2e::WebDriver;

// GoogleTest builds a new fixture for each test, so every test gets its own folders, environment
// and application process. SetUp lays out the files and starts the application; the helpers then
// run a script in its page and hand the result back as JSON.
class ShellFacilitiesE2eTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, but TearDown still runs. The folders
  // must come before the files, because ofstream creates no directories.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    fs::create_directories(home_ / ".tamsork");
    fs::create_directories(home_ / "notes");
    fs::create_directories(app_data());
    std::ofstream(home_ / "notes/pic.png", std::ios::binary) << e2e::png_bytes();
    // The two escaped bytes are one UTF-8 letter, so a reader that decodes byte by byte would
    // return a different text.
    std::ofstream(home_ / "notes/note.txt") << "from home \xC3\xBC";
    std::ofstream(app_data() / "state.json") << "{\"from\": \"app data\"}";
    std::ofstream(outside_ / "secret.txt") << "secret";
    // The same valid image as pic.png, so a failed load can only come from where it lies, not from
    // its content.
    std::ofstream(outside_ / "secret.png", std::ios::binary) << e2e::png_bytes();
    fs::create_symlink(outside_ / "secret.png", home_ / "notes/link-out.png");
    // A pipe nobody writes to: a plain blocking open for reading would wait on it forever, so it
    // has to be turned down before it is opened that way.
    ASSERT_EQ(::mkfifo((home_ / "notes/pipe").c_str(), 0600), 0);

    app_ = std::make_unique<e2e::AppOnPage>();
    ASSERT_TRUE(app_->start());
    // The tests call the bridge straight away, so SetUp ends only once the page has it.
    ASSERT_TRUE(eventually([&] {
      return app_->driver.execute("return typeof window.tamsork === 'object';") == true;
    }));
  }

  void TearDown() override {
    // Null when SetUp skipped for lack of a display.
    if (app_) app_->end();
    app_.reset();
  }

  fs::path app_data() const { return data_home_ / "com.tamsork.app"; }

  std::string asset_address(const fs::path& path) { return e2e::asset_address(app_->driver, path); }

  // Loads the address as an image: its natural width, or "failed".
  json image(const fs::path& path) {
    // WebDriver passes its completion callback as the last argument, and the script ends only when
    // that is called, hence a handler for both outcomes. Dumping the address as JSON gives a
    // quoted and escaped JavaScript literal.
    return app_->driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const img = new Image();"
        "img.onload = () => done(img.naturalWidth);"
        "img.onerror = () => done('failed');"
        "img.src = " +
        json(asset_address(path)).dump() + ";");
  }

  // Fetches the address: {status, text}, or {failed}.
  json fetched(const std::string& address) {
    // An HTTP error still resolves fetch and would come back with its status; "failed" means the
    // request itself was rejected. A header that is absent gives a null policy.
    return app_->driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "fetch(" +
        json(address).dump() +
        ").then((r) => r.text().then((text) => done({status: r.status, text,"
        "  policy: r.headers.get('Content-Security-Policy')})),"
        "  (e) => done({failed: String(e)}));");
  }

  // Answers {status, text}, or {failed: true} when the request breaks without a response; an HTTP
  // error status would still arrive through onload.
  json xhr(const fs::path& path) {
    return app_->driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const x = new XMLHttpRequest();"
        "x.onload = () => done({status: x.status, text: x.responseText});"
        "x.onerror = () => done({failed: true});"
        "x.open('GET', " +
        json(asset_address(path)).dump() + "); x.send();");
  }

  // Calls window.tamsork.fs.<call>(path): {ok: value} or {error: text}; a Uint8Array comes
  // back as {bytes: [...]}.
  json fs_call(const std::string& call, const std::string& path) {
    // The call name is pasted in as code, the path as an escaped literal. Bytes become a plain
    // number array, which survives the trip as JSON. A rejection with an Error object would read
    // "Error: ...", which the exact comparisons below would not accept.
    return app_->driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.tamsork.fs." +
        call + "(" + json(path).dump() +
        ").then((v) => done(v instanceof Uint8Array ? {bytes: Array.from(v)} : {ok: v}),"
        "  (e) => done({error: String(e)}));");
  }

  // Declaration order matters: the environment members below read the folders' paths as they are
  // built, and app_, declared last, is destroyed first.
  tamsork_db::testing::TempDir home_;
  tamsork_db::testing::TempDir data_home_;
  tamsork_db::testing::TempDir outside_;
  tamsork_db::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  tamsork_db::testing::ScopedEnv data_env_{"XDG_DATA_HOME", data_home_.path().string()};
  tamsork_db::testing::ScopedEnv colour_env_{"NO_COLOR", std::string("1")};
  std::unique_ptr<e2e::AppOnPage> app_;
};

TEST_F(ShellFacilitiesE2eTest, ScopedFilesLoadAsImagesFetchAndXhr) {
  // 2 is the natural width of the test image, so this shows it was decoded and not merely fetched.
  EXPECT_EQ(image(home_ / "notes/pic.png"), 2);
  EXPECT_EQ(fetched(asset_address(home_ / "notes/note.txt")),
            json({{"status", 200}, {"text", "from home \xC3\xBC"}, {"policy", nullptr}}));
  EXPECT_EQ(xhr(home_ / "notes/note.txt"), json({{"status", 200}, {"text", "from home \xC3\xBC"}}));

  // Outside the scope, directly or through a link, and what is not a file: nothing loads.
  for (const fs::path& path : {outside_ / "secret.png", home_ / "notes/link-out.png",
                               home_ / "notes/missing.png", home_ / "notes/pipe"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(image(path), "failed");
    // Expects a rejected request, not a response with an error status.
    EXPECT_TRUE(fetched(asset_address(path)).contains("failed"));
  }
  EXPECT_TRUE(fetched(asset_address(outside_ / "secret.txt")).contains("failed"));
  EXPECT_TRUE(xhr(outside_ / "secret.txt").contains("failed"));

  // The front-end's page carries its content-security policy, as a header and in its head.
  json page = fetched("tamsork://localhost/index.html");
  EXPECT_EQ(page["status"], 200);
  // Fatal, because get<std::string>() below would throw on a null policy.
  ASSERT_TRUE(page["policy"].is_string());
  // The match stops before the digest, so a change to the page's inline script does not break the
  // test.
  EXPECT_NE(page["policy"].get<std::string>().find("script-src 'self' 'sha256-"),
            std::string::npos);
  EXPECT_NE(page["text"].get<std::string>().find("http-equiv=\"Content-Security-Policy\""),
            std::string::npos);
  // The policy holds in the running page: no eval, no inline handler, while the bridge works.
  EXPECT_EQ(app_->driver.execute_async(
                "const done = arguments[arguments.length - 1];"
                "let evaluated = 'ran';"
                "try { (0, eval)('1'); } catch (e) { evaluated = 'refused'; }"
                "window.__inline = 'none';"
                "const b = document.createElement('button');"
                "b.setAttribute('onclick', 'window.__inline = \"ran\"');"
                "document.body.appendChild(b); b.click(); b.remove();"
                "done([evaluated, window.__inline, typeof window.tamsork.invoke]);"),
            json({"refused", "none", "function"}));
}

TEST_F(ShellFacilitiesE2eTest, FileFacilityReadsHomeAndAppDataOnly) {
  const std::string note = (home_ / "notes/note.txt").string();
  EXPECT_EQ(fs_call("readTextFile", note), json({{"ok", "from home \xC3\xBC"}}));
  EXPECT_EQ(fs_call("readTextFile", (app_data() / "state.json").string()),
            json({{"ok", "{\"from\": \"app data\"}"}}));

  const std::string png = e2e::png_bytes();
  json bytes = fs_call("readFile", (home_ / "notes/pic.png").string());
  ASSERT_TRUE(bytes.contains("bytes")) << bytes.dump();
  // Converted to unsigned first: a PNG's opening byte 0x89 must compare as 137, as the page
  // reports it, and not as -119.
  EXPECT_EQ(bytes["bytes"], json(std::vector<unsigned char>(png.begin(), png.end())));

  EXPECT_EQ(fs_call("exists", note), json({{"ok", true}}));
  // Within the permitted folders a missing file is an answer, false; outside them even asking is
  // an error, as the cases below show.
  EXPECT_EQ(fs_call("exists", (home_ / "notes/missing.md").string()), json({{"ok", false}}));

  // Refused, each naming the path it was given.
  struct Case {
    std::string call;
    std::string path;
    std::string error;
  };
  const std::string secret = (outside_ / "secret.txt").string();
  const std::string through_link = (home_ / "notes/link-out.png").string();
  // Begins with the home folder's path yet resolves outside it, as /tmp/a/../b/secret.txt is
  // /tmp/b/secret.txt. It relies on both temporary folders having the same parent.
  const std::string dotted = (home_ / ".." / outside_.path().filename() / "secret.txt").string();
  const std::string pipe = (home_ / "notes/pipe").string();
  // The link's error names the link and not its target. The relative path is refused although that
  // file exists under home. The last three lie within home, so they pass the path check and fail
  // on what they are: a pipe, a folder, and bytes that are no UTF-8 text.
  const Case cases[] = {
      {"readTextFile", secret, "Path not allowed: " + secret},
      {"readFile", through_link, "Path not allowed: " + through_link},
      {"readTextFile", dotted, "Path not allowed: " + dotted},
      {"exists", secret, "Path not allowed: " + secret},
      {"readTextFile", "notes/note.txt", "Path not allowed: notes/note.txt"},
      {"readTextFile", pipe, "Not a regular file: " + pipe},
      {"readFile", (home_ / "notes").string(), "Not a regular file: " + (home_ / "notes").string()},
      {"readTextFile", (home_ / "notes/pic.png").string(),
       "File is not valid UTF-8: " + (home_ / "notes/pic.png").string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs_call(c.call, c.path), json({{"error", c.error}})) << c.call << " " << c.path;
  }
  // The page's commands still answer after all of that.
  EXPECT_EQ(e2e::invoke(app_->driver, "ping", json::object()), json({{"ok", "pong"}}));
}

}  // namespace
}  // namespace tamsork
