/*
 * Turns one JSON argument of a move command into a scope, and treats a value that does not convert
 * as a programming error.
 */
#include "commands/move_scope_arg.hpp"

#include <stdexcept>
#include <string>

namespace tamsork::commands {

tamsork_db::MoveScope move_scope_arg(const Arguments& args, std::string_view key) {
  auto scope = tamsork_db::move_scope_from_json(args.json(key));
  if (!scope) throw std::logic_error("unchecked scope argument " + std::string(key));
  return *scope;
}

}  // namespace tamsork::commands
