/*
 * Checks what happens to [[links]] when a document is renamed. Tables cover the two text
 * functions, one turning a path into its link form and one swapping a link's target; the fixture
 * tests run the whole folder rewrite on real files. Those tests write files, call rename, then
 * compare the reported names and the contents on disk. The rename helper only passes two paths on
 * and moves no file, so a test that needs the renamed document writes it at its new place itself.
 */
#include "tamsork_notebook/wikilinks.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "notebook_test_support.hpp"

namespace tamsork_notebook {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

using tamsork_notebook::testing::write_file;

using tamsork_notebook::testing::read_file;

// The names in `folder` that a rewrite may have left behind.
std::vector<std::string> temporary_files(const fs::path& folder) {
  // Looks at the direct entries of the folder only, so a test has to ask for each folder where a
  // copy could lie.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (name.rfind(".tamsork-", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(StripBasePathTest, GivesTheLinkFormOfAPath) {
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  };
  // Only the last extension is cut, so archive.tar.gz becomes archive.tar, and a leading dot
  // starts no extension, so .hidden stays whole. A path outside the base keeps its full path but
  // still loses its extension. Backslashes turn into slashes, and a byte that is not UTF-8 turns
  // into U+FFFD.
  const Case cases[] = {
      {"/nb/notes/plan.md", "/nb", "notes/plan"},
      {"/nb/plan.md", "/nb", "plan"},
      {"/nb/plan.md", "/nb/", "plan"},
      {"/nb//notes/./plan.md", "/nb", "notes/plan"},
      {"/nb/archive.tar.gz", "/nb", "archive.tar"},
      {"/nb/.hidden", "/nb", ".hidden"},
      {"/nb/docs/.hidden.md", "/nb", "docs/.hidden"},
      {"/nb/README", "/nb", "README"},
      {"/nb/dotted.dir/plan", "/nb", "dotted.dir/plan"},
      {"/nb", "/nb", ""},
      {"/nb/", "/nb", ""},
      // Component by component: /a/bc is not below /a/b.
      {"/a/bc/x.md", "/a/b", "/a/bc/x"},
      {"/elsewhere/plan.md", "/nb", "/elsewhere/plan"},
      {"/nb/up/..", "/nb", "up/.."},
      {"/nb/win\\plan.md", "/nb", "win/plan"},
      {"/nb/bad\xff.md", "/nb", "bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_base_path(c.path, c.base), c.expected) << c.path << " under " << c.base;
  }
}

TEST(ReplaceWikilinkTargetTest, RewritesOnlyLinksToTheOldTarget) {
  struct Case {
    const char* text;
    const char* old_target;
    const char* new_target;
    const char* expected;
  };
  // Matching has to retry one character further after a failed start: in [[[plan]]] the first two
  // brackets are followed by "[plan", so the link found begins at the second bracket and the outer
  // pair stays. An alias may hold neither a line feed nor a closing bracket, though a carriage
  // return is kept. The new target goes in literally, so "$1 \1" is no reference to a group.
  const Case cases[] = {
      {"[[plan]]", "plan", "roadmap", "[[roadmap]]"},
      {"[[notes/plan]]", "notes/plan", "notes/roadmap", "[[notes/roadmap]]"},
      {"[[Plan|the plan]]", "plan", "roadmap", "[[roadmap|the plan]]"},
      {"[[PLAN]]", "plan", "roadmap", "[[roadmap]]"},
      {"[[Notes/Plan]]", "notes/plan", "notes/roadmap", "[[notes/roadmap]]"},
      // White space around the target goes; the alias stays exactly as written.
      {"[[ plan ]]", "plan", "roadmap", "[[roadmap]]"},
      {"[[\n\tplan\r\n]]", "plan", "roadmap", "[[roadmap]]"},
      {"[[plan  |  the plan  ]]", "plan", "roadmap", "[[roadmap|  the plan  ]]"},
      {"[[plan|]]", "plan", "roadmap", "[[roadmap|]]"},
      {"[[plan|a\r]]", "plan", "roadmap", "[[roadmap|a\r]]"},
      {"[[\u00A0plan\u3000]]", "plan", "roadmap", "[[roadmap]]"},
      // Only the two target forms, without extension, match.
      {"[[plan.md]]", "plan", "roadmap", "[[plan.md]]"},
      {"[[notes/plan.md]]", "notes/plan", "notes/roadmap", "[[notes/plan.md]]"},
      {"[[plan#Goals]]", "plan", "roadmap", "[[plan#Goals]]"},
      {"[[old/plan]]", "plan", "roadmap", "[[old/plan]]"},
      {"[[planned]]", "plan", "roadmap", "[[planned]]"},
      {"[[plan x]]", "plan", "roadmap", "[[plan x]]"},
      // Not a whole link.
      {"[[plan]", "plan", "roadmap", "[[plan]"},
      {"[plan]]", "plan", "roadmap", "[plan]]"},
      {"[[plan] ]", "plan", "roadmap", "[[plan] ]"},
      {"plan", "plan", "roadmap", "plan"},
      {"[[plan|one\ntwo]]", "plan", "roadmap", "[[plan|one\ntwo]]"},
      {"[[plan|a]b]]", "plan", "roadmap", "[[plan|a]b]]"},
      // Left to right, without overlap, text between links kept.
      {"a [[plan]] b [[Plan|x]] c", "plan", "roadmap", "a [[roadmap]] b [[roadmap|x]] c"},
      {"[[[plan]]]", "plan", "roadmap", "[[[roadmap]]]"},
      {"[[plan]][[plan]]", "plan", "roadmap", "[[roadmap]][[roadmap]]"},
      {"[[ [[plan]]", "plan", "roadmap", "[[ [[roadmap]]"},
      // Characters that mean something in expressions stand for themselves.
      {"[[Plan (Draft)]]", "plan (draft)", "final", "[[final]]"},
      {"[[plan draft]]", "plan (draft)", "final", "[[plan draft]]"},
      {"[[a+b]] [[aab]] [[ab]]", "a+b", "c", "[[c]] [[aab]] [[ab]]"},
      {"[[a.b]] [[axb]]", "a.b", "c", "[[c]] [[axb]]"},
      {"[[x\\d]] [[x1]]", "x\\d", "y", "[[y]] [[x1]]"},
      {"[[plan]]", "plan", "$1 \\1", "[[$1 \\1]]"},
      // Letter case by Unicode simple folding: one character for one character.
      {"[[ÄRGER]]", "ärger", "anger", "[[anger]]"},
      {"[[ΣΟΦΊΑ]] [[σοφίας]]", "σοφία", "x", "[[x]] [[σοφίας]]"},
      {"[[ς]]", "σ", "x", "[[x]]"},
      {"[[\u212A]]", "k", "x", "[[x]]"},
      {"[[\u1E9E]]", "ß", "x", "[[x]]"},
      {"[[STRASSE]]", "straße", "x", "[[STRASSE]]"},
      // A target that begins or ends with white space needs that white space.
      {"[[   plan]]", " plan", "x", "[[x]]"},
      {"[[plan]]", " plan", "x", "[[plan]]"},
      {"[[plan  ]]", "plan ", "x", "[[x]]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_wikilink_target(c.text, c.old_target, c.new_target), c.expected)
        << c.text << " with " << c.old_target << " → " << c.new_target;
  }
}

// A notebook folder below a temporary folder, with a folder beside it for links that leave.
class RewriteWikilinksTest : public ::testing::Test {
 protected:
  // The folder paths are ready here, because default member initializers run before the
  // constructor's body.
  RewriteWikilinksTest() {
    fs::create_directories(notebook_);
    fs::create_directories(outside_);
  }

  // The argument must be relative: joining an absolute path would replace the notebook folder
  // instead of extending it.
  fs::path at(const std::string& relative) const { return notebook_ / relative; }
  WikilinkRewrite rename(const std::string& from, const std::string& to) const {
    return rewrite_wikilinks_in_folder(notebook_, at(from).string(), at(to).string());
  }

  // Must stay the first member: the two paths below are built from it, and members are initialized
  // in order of declaration.
  TempDir dir_;
  // The notebook folder's own name starts with a dot. The walk skips hidden entries inside a
  // notebook, but that must not stop it from reading the notebook itself.
  fs::path notebook_ = dir_.path() / "Project" / ".tamsork";
  fs::path outside_ = dir_.path() / "Elsewhere";
};

TEST_F(RewriteWikilinksTest, RewritesLinksByPathAndNameInMarkdownFilesOnly) {
  const std::string link = "[[plan]]";
  // Two old targets are in play, the path form notes/plan and the bare name plan, and each gets
  // its own replacement. [[old/plan]] is neither, so it stays.
  write_file(at("notes/other.md"),
             "See [[notes/plan]], [[plan]], [[Plan|the plan]] and [[PLAN]].\n"
             "Not [[plan.md]], [[notes/plan.md]], [[plan#Goals]] or [[old/plan]].\n");
  // This is the document under its new name, which the rewrite leaves out even though both of its
  // links would match.
  write_file(at("notes/roadmap.md"), "I am [[plan]], see [[notes/plan]].");
  write_file(at("NOTES.MD"), link);
  write_file(at("deep/er/x.Markdown"), link);
  write_file(at("unrelated.md"), "[[plan.md]] [[planning]]");
  write_file(at("notes/plan.md.bak"), link);
  write_file(at("README.txt"), link);
  write_file(at("noext"), link);
  write_file(at(".hidden.md"), link);
  write_file(at(".git/x.md"), link);
  write_file(at(".attachments/y.md"), link);
  write_file(at("latin1.md"), "caf\xE9 " + link);

  const WikilinkRewrite result = rename("notes/plan.md", "notes/roadmap.md");

  // Updated files are reported in link form, without extension, so NOTES.MD appears as NOTES.
  EXPECT_THAT(result.updated_files, UnorderedElementsAre("notes/other", "NOTES", "deep/er/x"));
  // The Latin-1 file is passed over without counting as a failure; its bytes are compared further
  // down.
  EXPECT_THAT(result.failed_files, IsEmpty());
  EXPECT_EQ(read_file(at("notes/other.md")),
            "See [[notes/roadmap]], [[roadmap]], [[roadmap|the plan]] and [[roadmap]].\n"
            "Not [[plan.md]], [[notes/plan.md]], [[plan#Goals]] or [[old/plan]].\n");
  EXPECT_EQ(read_file(at("NOTES.MD")), "[[roadmap]]");
  EXPECT_EQ(read_file(at("deep/er/x.Markdown")), "[[roadmap]]");
  // The renamed document itself, and everything not read.
  EXPECT_EQ(read_file(at("notes/roadmap.md")), "I am [[plan]], see [[notes/plan]].");
  EXPECT_EQ(read_file(at("unrelated.md")), "[[plan.md]] [[planning]]");
  for (const char* untouched : {"notes/plan.md.bak", "README.txt", "noext", ".hidden.md",
                                ".git/x.md", ".attachments/y.md"}) {
    EXPECT_EQ(read_file(at(untouched)), link) << untouched;
  }
  EXPECT_EQ(read_file(at("latin1.md")), "caf\xE9 " + link);
  EXPECT_THAT(temporary_files(at("notes")), IsEmpty());
  EXPECT_THAT(temporary_files(notebook_), IsEmpty());
}

TEST_F(RewriteWikilinksTest, WalksBreadthFirst) {
  // Whatever order the listing gives, every file of a folder comes before its subfolders'.
  write_file(at("a/b/deepest.md"), "[[plan]]");
  // The deepest file is written first and the top ones last, so simply following the order of
  // creation would not pass.
  write_file(at("a/middle.md"), "[[plan]]");
  write_file(at("z-top.md"), "[[plan]]");
  write_file(at("b-top.md"), "[[plan]]");

  const WikilinkRewrite result = rename("plan.md", "roadmap.md");

  // An assertion rather than an expectation, because the lines below index the list up to 3.
  ASSERT_EQ(result.updated_files.size(), 4u);
  EXPECT_THAT(std::vector(result.updated_files.begin(), result.updated_files.begin() + 2),
              UnorderedElementsAre("z-top", "b-top"));
  EXPECT_EQ(result.updated_files[2], "a/middle");
  EXPECT_EQ(result.updated_files[3], "a/b/deepest");
}

TEST_F(RewriteWikilinksTest, TopLevelFileAndNameTargetsOfDeeperFiles) {
  write_file(at("one.md"), "[[plan]] [[Plan|p]]");
  // For a document at the top of the notebook the path form and the bare name are the same text,
  // plan.
  const WikilinkRewrite top = rename("plan.md", "roadmap.md");
  EXPECT_THAT(top.updated_files, ElementsAre("one"));
  EXPECT_EQ(read_file(at("one.md")), "[[roadmap]] [[roadmap|p]]");

  // A move to another folder changes the path target; the name target stays the same text.
  write_file(at("two.md"), "[[a/b/doc]] [[doc]]");
  // The path target goes from a/b/doc to c/doc, while the name target is replaced by the same
  // word, so [[doc]] reads as before.
  const WikilinkRewrite moved = rename("a/b/doc.md", "c/doc.md");
  EXPECT_THAT(moved.updated_files, ElementsAre("two"));
  EXPECT_EQ(read_file(at("two.md")), "[[c/doc]] [[doc]]");
}

TEST_F(RewriteWikilinksTest, SamePathStillTidiesSpacedLinks) {
  write_file(at("spaced.md"), "[[ plan ]] and [[ plan | alias ]]");
  write_file(at("tidy.md"), "[[plan]] and [[plan| alias ]]");

  // Old and new targets are equal, so only the white space round a target can change. That alters
  // spaced.md, while tidy.md comes out as it went in and is therefore not reported. The spaces in
  // the alias survive in both.
  const WikilinkRewrite result = rename("plan.md", "plan.md");

  EXPECT_THAT(result.updated_files, ElementsAre("spaced"));
  EXPECT_EQ(read_file(at("spaced.md")), "[[plan]] and [[plan| alias ]]");
  EXPECT_EQ(read_file(at("tidy.md")), "[[plan]] and [[plan| alias ]]");
}

TEST_F(RewriteWikilinksTest, NothingToDoWithoutANotebookFolderOrATarget) {
  // [[.tamsork]] would change if the notebook folder's own name were taken as a target, and [[]]
  // if an empty target could match.
  write_file(at("doc.md"), "[[plan]] [[.tamsork]] [[]]");
  struct Case {
    fs::path folder;
    std::string old_path;
  };
  // In the first two rows the old path is the notebook folder itself, whose link form is empty. In
  // the last two the folder to walk is missing or is a plain file; both give an empty result
  // rather than an error.
  const Case cases[] = {
      {notebook_, notebook_.string()},
      {notebook_, notebook_.string() + "/"},
      {dir_.path() / "missing", at("plan.md").string()},
      {at("doc.md"), at("plan.md").string()},
  };
  for (const Case& c : cases) {
    const WikilinkRewrite result =
        rewrite_wikilinks_in_folder(c.folder, c.old_path, at("roadmap.md").string());
    EXPECT_THAT(result.updated_files, IsEmpty()) << c.folder << " " << c.old_path;
    EXPECT_THAT(result.failed_files, IsEmpty()) << c.folder << " " << c.old_path;
  }
  EXPECT_EQ(read_file(at("doc.md")), "[[plan]] [[.tamsork]] [[]]");
}

TEST_F(RewriteWikilinksTest, AnOldPathOutsideTheNotebookIsItsOwnPathTarget) {
  const std::string outside_plan = (outside_ / "plan.md").string();
  // With no base to strip, the path target is the absolute path without .md; the bare name plan is
  // still a target as well. Both become roadmap, since the new document lies at the top of the
  // notebook.
  write_file(at("doc.md"), "[[" + (outside_ / "plan").string() + "]] [[plan]]");

  const WikilinkRewrite result =
      rewrite_wikilinks_in_folder(notebook_, outside_plan, at("roadmap.md").string());

  EXPECT_THAT(result.updated_files, ElementsAre("doc"));
  EXPECT_EQ(read_file(at("doc.md")), "[[roadmap]] [[roadmap]]");
}

TEST_F(RewriteWikilinksTest, FollowsFolderLinksOnceAndSurvivesCycles) {
  write_file(at("sub/doc.md"), "[[plan]]");
  write_file(outside_ / "shared" / "far.md", "[[plan]]");
  fs::create_directory_symlink(notebook_, at("sub/loop"));
  // A relative link target is resolved from the folder that holds the link, so ".." in sub leads
  // back to the notebook, just as loop does.
  fs::create_directory_symlink("..", at("sub/up"));
  fs::create_directory_symlink(outside_ / "shared", at("linked"));
  fs::create_directory_symlink(outside_ / "shared", at("linked-again"));

  const WikilinkRewrite result = rename("plan.md", "roadmap.md");

  // Each folder is walked once, under the first name the walk met it by.
  ASSERT_EQ(result.updated_files.size(), 2u);
  // The first six letters are common to linked and linked-again, so either link may have been the
  // one followed.
  EXPECT_EQ(result.updated_files[0].substr(0, 6), "linked");
  EXPECT_THAT(result.updated_files[0], ::testing::EndsWith("/far"));
  EXPECT_EQ(result.updated_files[1], "sub/doc");
  EXPECT_EQ(read_file(outside_ / "shared" / "far.md"), "[[roadmap]]");
}

TEST_F(RewriteWikilinksTest, ALinkedDocumentIsRewrittenAtItsTargetAndStaysALink) {
  write_file(outside_ / "target.md", "[[plan]]");
  fs::create_symlink(outside_ / "target.md", at("alias.md"));
  // A link to the renamed document is that document: never rewritten.
  write_file(at("notes/roadmap.md"), "[[plan]]");
  // Its own name differs from the new path, so comparing names is not enough to leave it out; the
  // link has to be resolved.
  fs::create_symlink(at("notes/roadmap.md"), at("mirror.md"));

  const WikilinkRewrite result = rename("notes/plan.md", "notes/roadmap.md");

  EXPECT_THAT(result.updated_files, ElementsAre("alias"));
  // Moving a new file over alias.md would turn the link into a plain document, so the write has to
  // go to the link's target.
  EXPECT_TRUE(fs::is_symlink(at("alias.md")));
  EXPECT_EQ(fs::read_symlink(at("alias.md")), outside_ / "target.md");
  EXPECT_EQ(read_file(outside_ / "target.md"), "[[roadmap]]");
  EXPECT_EQ(read_file(at("notes/roadmap.md")), "[[plan]]");
  // Both folders are checked, since a temporary copy could lie beside the link or beside its
  // target.
  EXPECT_THAT(temporary_files(notebook_), IsEmpty());
  EXPECT_THAT(temporary_files(outside_), IsEmpty());
}

TEST_F(RewriteWikilinksTest, KeepsPermissionBits) {
  write_file(at("private.md"), "[[plan]]");
  write_file(at("shared.md"), "[[plan]]");
  // The two modes catch opposite mistakes. With a common umask of 022, a newly created file would
  // get 0644, which opens the private file to others and takes group writing from the shared one.
  fs::permissions(at("private.md"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(at("shared.md"), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::group_write |
                                       fs::perms::others_read);

  const WikilinkRewrite result = rename("plan.md", "roadmap.md");

  EXPECT_THAT(result.updated_files, UnorderedElementsAre("private", "shared"));
  EXPECT_EQ(fs::status(at("private.md")).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(at("shared.md")).permissions(), fs::perms(0664));
}

TEST_F(RewriteWikilinksTest, SkipsPipesWithoutWaitingOnThem) {
  // Opening a pipe for reading normally blocks until a writer comes, and none ever does here, so a
  // walk that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(at("pipe.md").c_str(), 0600), 0);
  write_file(at("doc.md"), "[[plan]]");

  const WikilinkRewrite result = rename("plan.md", "roadmap.md");

  EXPECT_THAT(result.updated_files, ElementsAre("doc"));
}

// Holds writes above `limit` bytes to fail with EFBIG (a file size limit binds every user,
// unlike permissions, which do not bind root), and undoes that at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Going over the limit raises SIGXFSZ, whose default action ends the process. It is ignored
    // before the limit drops, so that the write returns an error instead.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered. A process without privileges could not raise a lowered hard
    // limit again.
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undone in reverse: the limit goes back up before the signal gets its old handler, so the
  // default action is not in force while the low limit still holds.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the limit and the handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST_F(RewriteWikilinksTest, AFailedWriteKeepsTheOldTextAndTheWalkGoesOn) {
  // The rewritten text would be 11 + 200 = 211 bytes, over the limit of 100, while the small file
  // needs only the 11 bytes of [[roadmap]].
  const std::string big = "[[plan]]" + std::string(200, 'x');
  write_file(at("big.md"), big);
  write_file(at("sub/small.md"), "[[plan]]");

  WikilinkRewrite result;
  {
    // The limit binds the whole process, so it is lifted at the end of this block, before the
    // checks run.
    const FileSizeLimit limit(100);
    result = rename("plan.md", "roadmap.md");
  }

  EXPECT_THAT(result.updated_files, ElementsAre("sub/small"));
  EXPECT_THAT(result.failed_files, ElementsAre("big"));
  EXPECT_EQ(read_file(at("big.md")), big);
  EXPECT_EQ(read_file(at("sub/small.md")), "[[roadmap]]");
  EXPECT_THAT(temporary_files(notebook_), IsEmpty());
}

// A rewrite killed mid-write leaves its temporary copy beside the document; the next rewrite
// removes such copies, but not one that a running rewrite holds, nor names of other forms.
TEST_F(RewriteWikilinksTest, TemporaryCopiesLeftByAKillAreRemoved) {
  write_file(at("plan.md"), "[[old]]");
  // Both names have the form that is cleaned up: the prefix .tamsork-, six letters or digits, then
  // .tmp.
  const std::string left[] = {".tamsork-a1B2c3.tmp", "sub/.tamsork-ZZZZZZ.tmp"};
  for (const auto& name : left) write_file(at(name), "[[plan]] half");
  // Each of the first three misses the form in one way: a .tmpl ending, two characters instead of
  // six, no leading dot. The fourth has the right form and is kept only because of the lock taken
  // below.
  const std::string kept[] = {".tamsork-config.tmpl", ".tamsork-ab.tmp", "sub/tamsork-xyzxyz.tmp",
                              "sub/.tamsork-held00.tmp"};
  for (const auto& name : kept) write_file(at(name), "keep");
  // An flock lock belongs to the open file description, so a second open of the file conflicts
  // with it even inside one process. That lets the test stand in for another running rewrite.
  const int held = ::open(at("sub/.tamsork-held00.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const WikilinkRewrite result = rename("old.md", "new.md");
  ::close(held);

  EXPECT_THAT(result.updated_files, ElementsAre("plan"));
  for (const auto& name : left) EXPECT_FALSE(fs::exists(at(name))) << name;
  for (const auto& name : kept) EXPECT_EQ(read_file(at(name)), "keep") << name;
}

}  // namespace
}  // namespace tamsork_notebook
