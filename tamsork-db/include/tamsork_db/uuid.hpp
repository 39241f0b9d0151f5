#pragma once

#include <string>

namespace tamsork_db {

// A new random version-4 UUID in lower-case text form.
std::string new_uuid_v4();

}  // namespace tamsork_db
