/*
 * Binds the three operations by position, so their order must match the fields of `Operations`.
 */
#include "operations.hpp"

#include "diagnose/report.hpp"
#include "read/run_read.hpp"
#include "write/run.hpp"

namespace tamsork::cli {

Operations tool_operations() { return Operations{read::run_read, diagnose::run, write::run}; }

}  // namespace tamsork::cli
