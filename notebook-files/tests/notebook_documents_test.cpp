/*
 * Checks how a document's name is taken from its path: the last dot and what follows it go, a
 * leading dot stays, and a name that is not UTF-8 becomes empty.
 */
#include "tamsork_notebook/notebook_documents.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsork_notebook {
namespace {

TEST(FrontmatterDocumentNameTest, IsTheFileStem) {
  const struct {
    std::string path;
    const char* name;
  } cases[] = {
      {"/n/readme.md", "readme"}, {"/n/.hidden.md", ".hidden"}, {"/n/.md", ".md"},
      {"/n/sub/b.v2.md", "b.v2"}, {"plain", "plain"},           {"/n/trailing.", "trailing"},
      {"/n/\xff\xfe.md", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(frontmatter_document_name(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace tamsork_notebook
