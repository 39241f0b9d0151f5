#pragma once

// A notebook's document opened on the files screen and edited as a person does it: the steps
// the end-to-end tests of typed text share. Each step fails its test when the page does not
// follow; call it inside ASSERT_NO_FATAL_FAILURE.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "web_driver.hpp"

namespace tamsork::e2e {

// The text in the document's editor, or "<no editor>" while it is closed.
inline std::string editor_text(WebDriver& driver) {
  const nlohmann::json value = driver.execute(
      "return document.querySelector('[data-testid=document-text]')?.value ?? null;");
  return value.is_string() ? value.get<std::string>() : "<no editor>";
}

// Shows the notebook named `notebook` on the files screen and opens its document named `file`;
// done once the document offers its editor.
inline void open_document(WebDriver& driver, const std::string& notebook, const std::string& file) {
  const auto click_named = [&](const char* item, const std::string& name) {
    return eventually([&] {
      return driver.execute(
                 "const e = [...document.querySelectorAll('[data-testid=" + std::string(item) +
                 "]')]"
                 "  .find((x) => x.textContent.includes(" +
                 nlohmann::json(name).dump() +
                 "));"
                 "if (!e) return false; e.click(); return true;") == true;
    });
  };
  ASSERT_TRUE(click_named("notebook-item", notebook)) << page_text(driver);
  ASSERT_TRUE(driver.click("[data-testid=tab-files]")) << page_text(driver);
  ASSERT_TRUE(click_named("file-item", file)) << page_text(driver);
  ASSERT_TRUE(eventually([&] { return !driver.find("[data-testid=document-edit]").is_null(); }))
      << page_text(driver);
}

// Opens the editor (when it is closed) and types `text` in place of what it holds, a line end
// as Enter; done once the editor holds it.
inline void edit_document_to(WebDriver& driver, const std::string& text) {
  if (driver.find("[data-testid=document-text]").is_null()) {
    ASSERT_TRUE(driver.click("[data-testid=document-edit]")) << page_text(driver);
  }
  std::string keys;
  for (const char c : text) keys += c == '\n' ? std::string(kEnterKey) : std::string(1, c);
  ASSERT_TRUE(driver.replace("[data-testid=document-text]", keys));
  ASSERT_TRUE(eventually([&] { return editor_text(driver) == text; }))
      << nlohmann::json(editor_text(driver)).dump() << " " << page_text(driver);
}

}  // namespace tamsork::e2e
