#pragma once

#include <stdexcept>

namespace tamsork::core {

// A failure of the updater; what() is the updater's error text, which the update commands
// turn into the text the user sees.
class UpdaterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tamsork::core
