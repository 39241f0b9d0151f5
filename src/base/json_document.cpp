#include "base/json_document.hpp"

namespace tamsork::commands {

Json parse_json_document(std::string_view text) {
  // A NUL can never be part of a JSON text: outside strings it is no token, inside them a
  // control character that must be escaped.
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace tamsork::commands
