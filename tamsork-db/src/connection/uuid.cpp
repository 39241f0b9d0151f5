/*
 * Draws a random UUID and returns it as lowercase text.
 */
#include "tamsork_db/uuid.hpp"

#include <uuid/uuid.h>

namespace tamsork_db {

std::string new_uuid_v4() {
  uuid_t value;
  uuid_generate_random(value);
  // 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_lower(value, text);
  return text;
}

}  // namespace tamsork_db
