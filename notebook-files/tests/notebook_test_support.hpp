#pragma once

// What the notebook library's tests share.

#include "tamsork_system/testing/temp_files.hpp"

namespace tamsork_notebook::testing {

using tamsork::system::testing::read_file;
using tamsork::system::testing::TempDir;
using tamsork::system::testing::touch;
using tamsork::system::testing::write_file;

}  // namespace tamsork_notebook::testing
