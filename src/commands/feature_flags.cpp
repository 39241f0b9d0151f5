/*
 * Finds the folder of the flag files and merges the two files into one JSON object. The two public
 * functions do not call each other: a caller passes the folder from flags_data_folder, or another
 * one, to read_feature_flags. Nothing is cached, so each call reads the files as they are at that
 * moment.
 */
#include "commands/feature_flags.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/json_document.hpp"
#include "commands/dispatcher.hpp"
#include "tamsork_db/utf8.hpp"
#include "tamsork_system/home.hpp"

namespace tamsork::commands {
namespace {

// A raw environment value as a quoted debug text, bytes that are not UTF-8 as \xNN.
std::string debug_form(const std::string& raw) {
  std::string out = "\"";
  // The unsigned type keeps byte 0xFF at 255, printed as \xFF; a negative char would be widened
  // and print more digits. Everything outside printable ASCII is escaped, valid UTF-8 letters too.
  for (unsigned char c : raw) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// ENOENT, for example, becomes "No such file or directory (os error 2)".
std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The file's text, nullopt when it is not there; throws when it exists but cannot be read.
std::optional<std::string> read_flag_file(const std::filesystem::path& path, const char* display) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  auto fail = [&](const std::string& reason) {
    throw CommandError(std::string("Failed to read ") + display + ": " + reason);
  };
  // Opening a folder for reading can succeed on Linux and fail only at the first read, so this
  // case is caught before the stream is made.
  if (S_ISDIR(info.st_mode)) fail(os_error(EISDIR));
  std::ifstream in(path, std::ios::binary);
  // A stream need not set errno when it fails to open, so EACCES stands in for zero.
  if (!in) fail(os_error(errno != 0 ? errno : EACCES));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) fail(os_error(EIO));
  std::string content = text.str();
  if (!tamsork_db::utf8::is_valid(content)) fail("stream did not contain valid UTF-8");
  return content;
}

}  // namespace

std::filesystem::path flags_data_folder() {
  auto home = system::home::data_home();
  switch (home.problem) {
    case system::home::Problem::none:
      break;
    case system::home::Problem::not_set:
      throw CommandError("Cannot determine home directory: environment variable not found");
    case system::home::Problem::not_unicode:
      throw CommandError(
          "Cannot determine home directory: environment variable was not valid unicode: " +
          debug_form(home.raw));
  }
  // `folder` is dereferenced only here, after both problem cases have thrown.
  return std::filesystem::path(*home.folder) / ".tamsork";
}

Json read_feature_flags(const std::filesystem::path& data_folder) {
  Json flags = Json::object();
  // The order gives the local file the last word: {"a":1,"b":1} followed by {"b":2} yields
  // {"a":1,"b":2}. Only top-level keys are merged, so a nested object is replaced whole, and a
  // local null is stored as null and does not remove the key.
  for (const char* name : {"flags.json", "flags.local.json"}) {
    auto text = read_flag_file(data_folder / name, name);
    if (!text) continue;
    Json parsed = parse_json_document(*text);
    if (!parsed.is_object()) continue;  // also the discarded value of a failed parse
    for (auto& [key, value] : parsed.items()) flags[key] = value;
  }
  return flags;
}

}  // namespace tamsork::commands
