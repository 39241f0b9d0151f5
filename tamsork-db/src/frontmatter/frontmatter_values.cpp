/*
 * Turns parsed YAML front matter into JSON with sorted keys, prints that JSON as compact text, and
 * breaks it into flat rows for the property table. yaml_to_json_value builds the value,
 * compact_json_text prints it with numbers formatted by json_number_text, and
 * flatten_frontmatter_value walks it and hands each leaf to build_property_row, which adds a hash.
 * The functions share no state apart from the OpenSSL algorithm and the per-thread context kept
 * inside sha256_hex_joined. Key order and number format feed the hashes, so changing either one
 * changes the digests computed for unchanged documents.
 */
#include "tamsork_db/frontmatter_values.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "tamsork_notebook/text.hpp"

namespace tamsork_db {
namespace {

// JSON members need text names, so a key that is not a string is emitted as YAML and trimmed. A
// key that cannot be emitted becomes the empty name instead of failing the conversion. Keys whose
// texts come out equal are merged by yaml_to_json_value.
std::string mapping_key_text(const tamsork_notebook::yaml::Value& key) {
  if (key.kind == tamsork_notebook::yaml::Value::Kind::string) return key.text;
  try {
    return tamsork_notebook::text::trimmed(tamsork_notebook::yaml::emit(key));
  } catch (const std::exception&) {
    return {};
  }
}

// The shortest digits that read back as a finite double, and the position of its decimal
// point: the value is 0.<digits> × 10^point.
struct Decimal {
  bool negative = false;
  std::string digits;
  // 12.5 has the digits 125 and point 2; 0.00125 has the same digits and point -2.
  int point = 0;
};

// Without a precision argument, to_chars gives the fewest digits that read back as the same
// double. For 1500 it writes 1.5e+03, which splits into the digits 15 and the exponent 3, so point
// is 4. The value must be finite, because the text of an infinity or NaN has no digits to split;
// float_text checks that first.
Decimal shortest_decimal(double value) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  Decimal out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    // from_chars does not accept a leading plus sign; left in place, it would make the parse fail
    // and the exponent stay 0.
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  }
  // Scientific form keeps one digit before the decimal point, while Decimal keeps none, hence the
  // extra power of ten.
  out.point = exponent + 1;
  return out;
}

// Picks a layout from the position of the decimal point, and the result always shows a point or an
// exponent for a finite value, so that a float stays distinct from an integer: 3.0 prints as 3.0,
// not 3. Non-finite values have no JSON form and print as null.
std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  const Decimal d = shortest_decimal(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.point;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  std::string out = d.negative ? "-" : "";
  // A whole number below 10^16: 1500 has the digits 15, kk 4 and k 2, so two zeros are added and
  // the text is 1500.0. Zero has the digit 0 and kk 1, which gives 0.0.
  if (k >= 0 && kk <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: for 12.5, kk is 2, so 125 splits into 12 and 5.
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values get -kk zeros after the point: 0.00001 has the digit 1 and kk -4, which gives
    // four zeros and then 1. The next power down, 0.000001, has kk -5 and is written as 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    // The exponent has no plus sign and no padding: 10^16 becomes 1e16, and a lone digit gets no
    // point.
    out += d.digits.front();
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Written with a stack of its own instead of recursion: values from documents and from the
// page can nest deeper than the thread's stack allows calls.
void write_compact(const JsonObject& root, std::string& out) {
  struct Open {
    const JsonObject* container;
    JsonObject::const_iterator next;
  };
  const auto write_scalar = [&out](const JsonObject& value) {
    if (value.is_number()) {
      out += json_number_text(value);
    } else {
      out += value.dump();
    }
  };
  std::vector<Open> stack;
  // A scalar is written at once. A container only gets its opening bracket and a place on the
  // stack; the loop below writes its members and, once they run out, its closing bracket. An empty
  // container therefore closes on the next pass.
  const auto enter = [&](const JsonObject& value) {
    if (!value.is_structured()) return write_scalar(value);
    out += value.is_object() ? '{' : '[';
    stack.push_back({&value, value.cbegin()});
  };
  enter(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    // This has to be tested before next is advanced, because only the first member goes without a
    // comma.
    if (top.next != top.container->cbegin()) out += ',';
    const auto current = top.next++;
    if (top.container->is_object()) {
      // Dumping the key as a JSON string adds the quotes and the escapes.
      out += JsonObject(current.key()).dump();
      out += ':';
    }
    enter(*current);  // may grow the stack: `top` is not used after this
  }
}

}  // namespace

std::string sha256_hex(std::string_view text) { return sha256_hex_joined({text}); }

// Gives the lowercase hex digest of the parts joined by "::", without building the joined string:
// {"a", "b"} hashes the same bytes as "a::b". A single part is hashed as it stands, which is what
// sha256_hex relies on. Throws std::runtime_error if any OpenSSL step fails, so a partial digest
// is never returned.
std::string sha256_hex_joined(std::initializer_list<std::string_view> parts) {
  // The index hashes two texts per property row; fetching the algorithm once and keeping one
  // context per thread spares OpenSSL's per-call look-up and allocation.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
      EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Initialising again on every call clears what the thread's previous use left in the shared
  // context, including a call that stopped half-way.
  bool done = sha256 != nullptr && context != nullptr &&
              EVP_DigestInit_ex2(context.get(), sha256, nullptr) == 1;
  bool first = true;
  for (std::string_view part : parts) {
    if (!done) break;
    if (!first) done = EVP_DigestUpdate(context.get(), "::", 2) == 1;
    first = false;
    done = done && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
  }
  done = done && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
  if (!done) throw std::runtime_error("SHA-256 is not available from OpenSSL");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(length) * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two characters, high half first: 0xa7 gives "a7". The 32 bytes of SHA-256
    // give 64 characters.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

// Derives an id from the text alone, so the same path yields the same id on every call without
// anything being stored. It keeps 24 hex digits, that is 96 bits of the digest.
std::string path_key_id(std::string_view text) { return "path-" + sha256_hex(text).substr(0, 24); }

// Converts depth first; each mapping is sorted by key text in byte order, while sequences keep
// their order. Two documents that differ only in the order of their keys thus give the same JSON
// text. Tagged values become null.
JsonObject yaml_to_json_value(const tamsork_notebook::yaml::Value& value) {
  using Kind = tamsork_notebook::yaml::Value::Kind;
  switch (value.kind) {
    case Kind::null:
    case Kind::tagged:
      return nullptr;
    case Kind::boolean:
      return value.boolean;
    case Kind::integer:
      // Non-negative integers take the unsigned JSON type and negative ones the signed type;
      // json_number_text prints both as plain digits.
      if (value.integer >= 0) return static_cast<std::uint64_t>(value.integer);
      return value.integer;
    case Kind::floating:
      // JSON has no infinity or NaN, so these turn into null here and are later indexed as null
      // rows, not as numbers.
      if (!std::isfinite(value.floating)) return nullptr;
      return value.floating;
    case Kind::string:
      return value.text;
    case Kind::sequence: {
      JsonObject array = JsonObject::array();
      for (const tamsork_notebook::yaml::Value& item : value.items)
        array.push_back(yaml_to_json_value(item));
      return array;
    }
    case Kind::mapping: {
      std::vector<std::pair<std::string, const tamsork_notebook::yaml::Value*>> members;
      members.reserve(value.entries.size());
      for (const auto& [key, member] : value.entries) {
        members.emplace_back(mapping_key_text(key), &member);
      }
      // The sort must be stable for the later of two equal keys to win: b: 1, a: 2, b: 3 sorts to
      // a: 2, b: 1, b: 3 and ends as a: 2, b: 3.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // Equal key texts sit side by side after the sort; the later one takes the place of the
      // earlier. Members are appended without a look-up: an ordered object searches its
      // members one by one, which made a mapping of many keys quadratic.
      JsonObject object = JsonObject::object();
      auto& stored = object.get_ref<JsonObject::object_t&>();
      stored.reserve(members.size());
      for (auto& [key, member] : members) {
        if (!stored.empty() && stored.back().first == key) {
          stored.back().second = yaml_to_json_value(*member);
        } else {
          stored.emplace_back(std::move(key), yaml_to_json_value(*member));
        }
      }
      return object;
    }
  }
  return nullptr;
}

// Returns a copy with the members of each object in byte order of their keys, at every depth.
// Arrays keep the order of their elements, and scalars are copied unchanged.
JsonObject sort_json_keys(const JsonObject& value) {
  if (value.is_array()) {
    JsonObject array = JsonObject::array();
    for (const auto& element : value) array.push_back(sort_json_keys(element));
    return array;
  }
  if (!value.is_object()) return value;
  // These views and pointers refer into value, which is only read here, so the keys are not copied
  // until they are stored.
  std::vector<std::pair<std::string_view, const JsonObject*>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it)
    members.emplace_back(it.key(), &it.value());
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The keys of an object are distinct, so each is appended without a look-up.
  JsonObject object = JsonObject::object();
  auto& stored = object.get_ref<JsonObject::object_t&>();
  stored.reserve(members.size());
  for (const auto& [key, member] : members) stored.emplace_back(key, sort_json_keys(*member));
  return object;
}

// Floats go through float_text instead of the JSON library's own printer, so their layout is fixed
// by this code. A value that is not a number falls back to its ordinary dump.
std::string json_number_text(const JsonObject& number) {
  switch (number.type()) {
    case JsonObject::value_t::number_integer:
      return std::to_string(number.get<std::int64_t>());
    case JsonObject::value_t::number_unsigned:
      return std::to_string(number.get<std::uint64_t>());
    case JsonObject::value_t::number_float:
      return float_text(number.get<double>());
    default:
      return number.dump();
  }
}

std::string compact_json_text(const JsonObject& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

// Copies every view into the row, so callers may pass temporaries such as the lower-cased text. An
// absent optional stays absent in the row.
PropertyRow build_property_row(std::string_view key_root, std::string_view key_path,
                               std::string_view value_type, std::optional<double> value_num,
                               std::optional<std::string_view> value_text,
                               std::optional<std::string_view> value_text_norm,
                               std::optional<std::int32_t> value_bool,
                               std::optional<std::string_view> value_json, std::int32_t ordinal,
                               std::int32_t depth, std::string_view hash_text) {
  const auto copy = [](std::optional<std::string_view> text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  PropertyRow row;
  row.key_root = std::string(key_root);
  row.key_path = std::string(key_path);
  row.value_type = std::string(value_type);
  row.value_text = copy(value_text);
  row.value_text_norm = copy(value_text_norm);
  row.value_num = value_num;
  row.value_bool = value_bool;
  row.value_json = copy(value_json);
  row.ordinal = ordinal;
  row.depth = depth;
  // The hash covers path, ordinal, type and text, but neither key_root nor depth: the element "b"
  // at index 1 of tags hashes tags::1::string::b. The temporary from to_string lives until the
  // call returns, so the view of it stays valid.
  row.value_hash = sha256_hex_joined({key_path, std::to_string(ordinal), value_type, hash_text});
  return row;
}

// Appends one row for each leaf below value, and key_root stays the top-level key throughout.
// Array elements keep the path of their array and take their index as ordinal; object members
// extend the path with a dot and inherit the ordinal. So people: [{name: x}, {name: y}] gives two
// rows at people.name, both at depth 2, with ordinals 0 and 1.
void flatten_frontmatter_value(const JsonObject& value, std::string_view key_root,
                               std::string_view key_path, std::int32_t depth, std::int32_t ordinal,
                               std::vector<PropertyRow>& rows) {
  constexpr std::nullopt_t none = std::nullopt;
  switch (value.type()) {
    case JsonObject::value_t::null:
      rows.push_back(build_property_row(key_root, key_path, "null", none, "null", "null", none,
                                        none, ordinal, depth, "null"));
      return;
    case JsonObject::value_t::boolean: {
      const bool b = value.get<bool>();
      const std::string_view text = b ? "true" : "false";
      rows.push_back(build_property_row(key_root, key_path, "boolean", none, text, text, b ? 1 : 0,
                                        none, ordinal, depth, text));
      return;
    }
    case JsonObject::value_t::number_integer:
    case JsonObject::value_t::number_unsigned:
    case JsonObject::value_t::number_float:
      // value_num is a double, so integers beyond 2^53 may be rounded, but the hash uses the exact
      // digits: 9007199254740992 and 9007199254740993 share a value_num and still hash
      // differently.
      rows.push_back(build_property_row(key_root, key_path, "number", value.get<double>(), none,
                                        none, none, none, ordinal, depth, json_number_text(value)));
      return;
    case JsonObject::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      // The hash takes the text as written, so "Foo" and "foo" share a normalised text but have
      // different hashes.
      rows.push_back(build_property_row(key_root, key_path, "string", none, text,
                                        tamsork_notebook::text::to_lower(text), none, none, ordinal,
                                        depth, text));
      return;
    }
    case JsonObject::value_t::array:
      if (value.empty()) {
        // An empty container has no leaves, so without this row its key would be missing from the
        // index.
        rows.push_back(build_property_row(key_root, key_path, "json", none, none, none, none, "[]",
                                          ordinal, depth, "[]"));
        return;
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        // The index replaces the ordinal received from an outer array. It is capped at INT32_MAX
        // because the ordinal column is carried as a 32-bit integer and a larger index would wrap
        // in the cast.
        flatten_frontmatter_value(value[i], key_root, key_path, depth + 1,
                                  static_cast<std::int32_t>(std::min<std::size_t>(i, INT32_MAX)),
                                  rows);
      }
      return;
    case JsonObject::value_t::object:
      if (value.empty()) {
        rows.push_back(build_property_row(key_root, key_path, "json", none, none, none, none, "{}",
                                          ordinal, depth, "{}"));
        return;
      }
      for (auto it = value.begin(); it != value.end(); ++it) {
        std::string member_path(key_path);
        member_path += '.';
        member_path += it.key();
        flatten_frontmatter_value(it.value(), key_root, member_path, depth + 1, ordinal, rows);
      }
      return;
    default:
      // Binary values never come out of YAML; they carry nothing to index.
      return;
  }
}

// Only prepares and binds the delete; nothing is removed until the caller runs the statement.
Statement delete_project_documents_statement(Connection& connection, std::string_view project_id) {
  Statement statement = connection.prepare("DELETE FROM fm_documents WHERE project_id = ?");
  statement.bind(1, project_id);
  return statement;
}

}  // namespace tamsork_db
