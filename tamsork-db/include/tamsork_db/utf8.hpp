#pragma once

// The library's name for the system layer's UTF-8 checks, which every component shares.

#include "tamsork_system/utf8.hpp"

namespace tamsork_db::utf8 {

using tamsork::system::utf8::is_valid;
using tamsork::system::utf8::lossy;

}  // namespace tamsork_db::utf8
