/*
 * Runs the apply overload matching the operation a WriteOp holds, and gives a list kind its word.
 */
#include "write/apply.hpp"

#include <variant>

namespace tamsork::cli::write {

std::string_view list_kind_word(ListKind kind) { return kind == ListKind::note ? "note" : "task"; }

WriteOpLines apply_write_op(const WriteOp& op, WriteContext& context) {
  return std::visit([&](const auto& variant) { return apply(variant, context); }, op);
}

}  // namespace tamsork::cli::write
