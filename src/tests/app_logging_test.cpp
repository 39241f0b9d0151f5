/*
 * Checks when log output is coloured, and which named loggers exist after installation and from
 * which level they write.
 */
#include "base/app_logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace tamsork {
namespace {

// Only a value that is not empty and is valid UTF-8 turns colours off. The content does not
// matter, so "0" disables them just as "1" does.
TEST(AppLoggingTest, ColoursFollowNoColor) {
  EXPECT_TRUE(log_colours_enabled(std::nullopt));
  EXPECT_TRUE(log_colours_enabled(std::string()));
  EXPECT_TRUE(log_colours_enabled(std::string("\xFF")));
  EXPECT_FALSE(log_colours_enabled(std::string("1")));
  EXPECT_FALSE(log_colours_enabled(std::string("0")));
}

TEST(AppLoggingTest, OnlyTheApplicationsTargetsAreWrittenFromInfo) {
  // Loggers are looked up by name in spdlog's registry, which the whole process shares.
  install_app_logging(false);
  // The notebook library's walks too: they log the names they leave out.
  for (const char* target : {"tamsork_app", "tamsork_app::core::watcher", "tamsork_app::commands",
                             "tamsork_app::workspace_transfer", "tamsork_notebook"}) {
    auto logger = spdlog::get(target);
    // ASSERT is needed because the logger is dereferenced next.
    ASSERT_NE(logger, nullptr) << target;
    EXPECT_TRUE(logger->should_log(spdlog::level::info)) << target;
    EXPECT_FALSE(logger->should_log(spdlog::level::debug)) << target;
  }
  // The database library's progress is never part of the application's output.
  for (const char* target :
       {"tamsork_db", "tamsork_db::migrations", "tamsork_db::migration_backup"}) {
    EXPECT_EQ(spdlog::get(target), nullptr) << target;
  }
  // Dropping the names keeps these loggers from reaching later tests in the same process.
  for (const char* target :
       {"tamsork_app", "tamsork_app::core::watcher", "tamsork_app::commands",
        "tamsork_app::core::cache", "tamsork_app::agent::commands", "tamsork_app::auth_callback",
        "tamsork_app::notebook_update", "tamsork_app::skill_seed",
        "tamsork_app::workspace_transfer", "tamsork_notebook"}) {
    spdlog::drop(target);
  }
}

}  // namespace
}  // namespace tamsork
