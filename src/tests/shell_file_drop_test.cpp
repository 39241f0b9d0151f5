/*
 * Checks how dropped data becomes local file paths and how drags are reported to the page. A
 * text/uri-list goes in as raw text, and the paths come out in list order, with lines that name no
 * usable local file skipped rather than failing the whole list. The second test fixes the JSON
 * payloads and the event names.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/file_drop.hpp"

namespace tamsork::shell {
namespace {

using Paths = std::vector<std::string>;

TEST(FileDropTest, UriListGivesTheLocalPaths) {
  // A file URI may name the machine it comes from, so the table needs the real host name to build
  // a URI that counts as local.
  const std::string host = g_get_host_name();
  struct Case {
    const char* what;
    std::string list;
    Paths paths;
  };
  const Case cases[] = {
      {"CRLF line ends, as the format has them",
       "file:///home/ann/a.md\r\nfile:///tmp/b.png\r\n",
       {"/home/ann/a.md", "/tmp/b.png"}},
      {"bare LF and no final line end", "file:///a\nfile:///b", {"/a", "/b"}},
      {"comments and blank lines",
       "# dragged from a file manager\r\n\r\nfile:///a\r\n#file:///b\r\n",
       {"/a"}},
      {"percent escapes",
       "file:///home/ann/My%20Notes/%C3%BCber%25.md",
       {"/home/ann/My Notes/\xC3\xBC"
        "ber%.md"}},
      {"this host by name", "file://localhost/a\r\nfile://" + host + "/b\r\n", {"/a", "/b"}},
      {"other schemes and hosts left out",
       "https://example.com/a.png\r\nfile://elsewhere.example/c\r\nfile:///d\r\nmailto:x@y\r\n",
       {"/d"}},
      {"a list of no files", "https://example.com/\r\ntamsork://localhost/index.html\r\n", {}},
      {"not URIs at all", "just some text\r\n/home/ann/a.md\r\n", {}},
      {"an escaped slash or NUL names no file",
       "file:///a%2Fb\r\nfile:///a%00b\r\nfile:///ok",
       {"/ok"}},
      {"a name that is not UTF-8", "file:///a%FF\r\nfile:///ok", {"/ok"}},
      {"the list ends at a NUL", std::string("file:///a\r\n\0file:///b\r\n", 23), {"/a"}},
      {"spaces around a line", "  file:///a  \r\n", {"/a"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    // The explicit length 23 in the NUL case keeps the text after the NUL in the input; built from
    // a plain literal, the string would end there and the case would prove nothing.
    EXPECT_EQ(file_paths_from_uri_list(c.list), c.paths) << c.what;
  }
}

TEST(FileDropTest, EventPayloads) {
  using nlohmann::json;
  // Both sides are parsed before they are compared, so member order and spacing are free. The y of
  // -3 shows that negative positions pass through unclamped.
  EXPECT_EQ(json::parse(drag_paths_payload({"/home/ann/a b.md", "/tmp/\"q\".png"}, 12, -3)),
            json::parse(R"({"paths": ["/home/ann/a b.md", "/tmp/\"q\".png"],
                            "position": {"x": 12, "y": -3}})"));
  EXPECT_EQ(json::parse(drag_over_payload(0, 40)),
            json::parse(R"({"position": {"x": 0, "y": 40}})"));
  EXPECT_EQ(drag_leave_payload(), "{}");
  // STREQ compares the characters; EQ on two C strings would compare their addresses.
  EXPECT_STREQ(kDragEnterEvent, "tamsork-drag-enter");
  EXPECT_STREQ(kDragOverEvent, "tamsork-drag-over");
  EXPECT_STREQ(kDragDropEvent, "tamsork-drag-drop");
  EXPECT_STREQ(kDragLeaveEvent, "tamsork-drag-leave");
}

}  // namespace
}  // namespace tamsork::shell
