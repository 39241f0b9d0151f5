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

// Runs `put_off_cases()` as `nobody` by executing this program again with a filter; returns the
// child's exit status (0 when nothing was put off). `program` is argv[0], for the log line.
int run_put_off_cases_unprivileged(const char* program);

}  // namespace tamsork::system::testing

// Skips the case under root with the reason given, to run again as `nobody` (see above).
#define TAMSORK_SKIP_AS_SUPERUSER(reason)                                                   \
  if (::tamsork::system::testing::put_off_for_unprivileged_run())                           \
  GTEST_SKIP() << (reason) << "; the case runs again as the unprivileged user nobody"
