#pragma once

// Cases whose point is a permission the process must meet. Permission bits do not stop the
// superuser, so under root such a case is put off: the test program's main runs the put-off
// cases again, after all others, in a child that has dropped to the unprivileged user `nobody`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsork::system::testing {

// Under root: records the running case for the unprivileged run and returns true; the case
// then leaves out what needs the permission (usually by skipping, see below). Otherwise false.
// A machine without the user `nobody` cannot run that part at all; a line on stderr says so.
bool put_off_for_unprivileged_run();

// The cases put off so far, as "Suite.Name" (parameterized ones with their prefix and index).
const std::vector<std::string>& put_off_cases();

// The path at which a case starts `built`, a program of the build. The unprivileged run may be
// barred from the build folder (a checkout inside a private 0700 folder, run by root): before it
// drops, the main copies every program named here into that run's own folder, and in that run
// the answer is the copy's path; everywhere else it is `built`. Name each program in a constant
// at namespace scope, so that the main knows of it before any case runs:
//   const char* const kTool = tamsork::system::testing::reachable_program(TAMSORK_BIN);
const char* reachable_program(const char* built);

// Runs `put_off_cases()` as `nobody` by executing this program again with a filter; returns the
// child's exit status (0 when nothing was put off). `program` is argv[0], for the log line.
int run_put_off_cases_unprivileged(const char* program);

}  // namespace tamsork::system::testing

// Skips the case under root with the reason given, to run again as `nobody` (see above).
#define TAMSORK_SKIP_AS_SUPERUSER(reason)                         \
  if (::tamsork::system::testing::put_off_for_unprivileged_run()) \
  GTEST_SKIP() << (reason) << "; the case runs again as the unprivileged user nobody"
