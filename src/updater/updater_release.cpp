/*
 * Fetches release documents over HTTP, turns them into checked structures and decides whether a
 * newer release exists. Version texts are split into views and compared piece by piece, and the
 * same parser doubles as the validity check for a document's version. The update check walks the
 * configured endpoints until one yields a valid document, then compares versions and picks this
 * machine's entry. The minimum-version lookup walks the same endpoints but reads the JSON more
 * leniently, without validating the rest of the document.
 */
#include "updater/updater_release.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "tamsork_db/json_depth.hpp"
#include "tamsork_notebook/text.hpp"
#include "updater/updater.hpp"
#include "updater/updater_error.hpp"
#include "updater/updater_http.hpp"

namespace tamsork::core {
namespace {

using nlohmann::json;

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A numeric identifier: digits without a leading zero.
bool is_number(std::string_view text) {
  return is_digits(text) && (text.size() == 1 || text[0] != '0');
}

bool is_identifier(std::string_view text) {
  // Refusing empty text here is what catches doubled, leading or trailing dots, since split()
  // hands those over as empty parts.
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. So
// "1.0.0-" reaches the identifier check with an empty pre-release part and is refused.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The views point into the text given to parse_version, so that string must outlive the Version.
struct Version {
  std::vector<std::string_view> core;  // three numbers
  std::vector<std::string_view> pre;   // empty: a normal release
};

Version parse_version(const std::string& text) {
  std::string_view rest = text;
  // Build metadata is cut off first because it may itself contain "-": in "1.0.0+a-b" the dash
  // must not start a pre-release. It is checked and then dropped, so it has no part in the
  // ordering.
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    for (auto part : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(part)) throw UpdaterError("Invalid version: " + text);
    }
    rest = rest.substr(0, plus);
  }
  Version version;
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    version.pre = split(rest.substr(dash + 1), '.');
    for (auto part : version.pre) {
      // A pre-release part made of digits must not have a leading zero ("rc.01" is refused), which
      // compare_numbers relies on; "01a" is no number and passes.
      if (!is_identifier(part) || (is_digits(part) && !is_number(part))) {
        throw UpdaterError("Invalid version: " + text);
      }
    }
    rest = rest.substr(0, dash);
  }
  version.core = split(rest, '.');
  if (version.core.size() != 3) throw UpdaterError("Invalid version: " + text);
  for (auto part : version.core) {
    if (!is_number(part)) throw UpdaterError("Invalid version: " + text);
  }
  return version;
}

// Numbers without leading zeros order by length first, then digit by digit.
int compare_numbers(std::string_view a, std::string_view b) {
  // Comparing the texts avoids any integer overflow, however long the number. "9" against "10" is
  // decided by length, where a plain text comparison would put "10" first.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  if (a_number && b_number) return compare_numbers(a, b);
  // A numeric identifier orders before one with letters or dashes, so "1.0.0-1" comes before
  // "1.0.0-alpha".
  if (a_number != b_number) return a_number ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

// A missing key and an explicit null both give nothing; a value of another type throws instead of
// being treated as absent.
std::optional<std::string> optional_text(const json& document, const char* key) {
  const auto it = document.find(key);
  if (it == document.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw UpdaterError(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
  const Version va = parse_version(a);
  const Version vb = parse_version(b);
  // Indexing three parts is within bounds because parse_version throws for any other count.
  for (std::size_t i = 0; i < 3; ++i) {
    if (const int order = compare_numbers(va.core[i], vb.core[i]); order != 0) return order;
  }
  // A pre-release orders before the release itself.
  if (va.pre.empty() || vb.pre.empty()) {
    // Two normal releases with equal numbers are equal here; otherwise the side without a
    // pre-release is the later one.
    return va.pre.empty() == vb.pre.empty() ? 0 : (va.pre.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < va.pre.size() && i < vb.pre.size(); ++i) {
    if (const int order = compare_identifiers(va.pre[i], vb.pre[i]); order != 0) return order;
  }
  // With the shared identifiers equal, the longer list is later: "1.0.0-alpha" orders before
  // "1.0.0-alpha.1".
  if (va.pre.size() == vb.pre.size()) return 0;
  return va.pre.size() < vb.pre.size() ? -1 : 1;
}

ReleaseDocument parse_release_document(const std::string& body) {
  // The nesting depth is checked on the raw text, before the parser builds a tree from it.
  if (!tamsork_db::json_depth_within_limit(body)) {
    throw UpdaterError("the release document is refused: " + tamsork_db::json_too_deep_message());
  }
  // The last argument turns parse exceptions off; malformed text comes back as a discarded value,
  // which becomes an UpdaterError like the other refusals.
  const json document = json::parse(body, nullptr, false);
  if (document.is_discarded()) throw UpdaterError("the release document is not JSON");
  if (!document.is_object()) throw UpdaterError("the release document is not a JSON object");
  ReleaseDocument release;
  const auto version = optional_text(document, "version");
  if (!version) throw UpdaterError("the release document has no \"version\"");
  // Called just for its exception. A malformed version thus fails while the endpoint is being
  // tried, and check_for_update can move on to the next one.
  parse_version(*version);
  release.version = *version;
  release.notes = optional_text(document, "notes");
  release.pub_date = optional_text(document, "pub_date");
  const auto platforms = document.find("platforms");
  // Absent or null platforms leave the map empty without an error; check_for_update objects only
  // if the version is newer.
  if (platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) throw UpdaterError("\"platforms\" is not an object");
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) throw UpdaterError("the platform " + key + " is not an object");
      const auto url = optional_text(entry, "url");
      // One bad entry refuses the whole document, even when it belongs to another platform.
      if (!url || url->empty()) throw UpdaterError("the platform " + key + " has no \"url\"");
      release.platforms[key] = {*url, optional_text(entry, "signature").value_or("")};
    }
  }
  return release;
}

UpdateCheck check_for_update(const UpdaterConfig& config, std::chrono::milliseconds time_limit) {
  // Made outside the loop's try, so a failure to create the client ends the check instead of
  // counting against an endpoint.
  UpdaterHttpClient client(time_limit, updater_protocols(config));
  std::string causes;
  std::optional<ReleaseDocument> release;
  for (const auto& endpoint : config.endpoints) {
    try {
      const HttpResponse response = client.get(endpoint);
      if (!is_success(response.status)) {
        // Caught just below, so an HTTP failure is collected with the endpoint's address like a
        // network or parse failure.
        throw UpdaterError("HTTP status " + std::to_string(response.status));
      }
      release = parse_release_document(response.body);
      // The first valid document settles the check, even if a later endpoint would offer a higher
      // version.
      break;
    } catch (const UpdaterError& e) {
      causes += (causes.empty() ? "" : "; ") + endpoint + ": " + e.what();
    }
  }
  if (!release) {
    throw UpdaterError("Could not fetch a valid release JSON from the remote" +
                       (causes.empty() ? std::string() : " (" + causes + ")"));
  }
  UpdateCheck check;
  // For an equal or older release the result keeps available false and its other fields empty. The
  // platform is looked up afterwards, so a missing entry is an error only for a newer release. A
  // malformed config.current_version throws here.
  if (compare_versions(release->version, config.current_version) <= 0) return check;
  const std::string target = updater_target(config);
  const auto entry = release->platforms.find(target);
  if (entry == release->platforms.end()) {
    throw UpdaterError("No release found for the platform " + target + " in version " +
                       release->version);
  }
  check.available = true;
  check.version = release->version;
  check.notes = release->notes;
  check.platform = entry->second;
  return check;
}

std::optional<std::string> read_minimum_version(const UpdaterConfig& config,
                                                std::chrono::milliseconds time_limit) {
  UpdaterHttpClient client(time_limit, updater_protocols(config));
  for (const auto& endpoint : config.endpoints) {
    HttpResponse response;
    try {
      response = client.get(endpoint);
    } catch (const UpdaterError&) {
      // The cause is dropped: if no endpoint helps, the caller gets the general text thrown at the
      // end.
      continue;
    }
    if (!is_success(response.status)) continue;
    if (!tamsork_db::json_depth_within_limit(response.body)) continue;
    const json document = json::parse(response.body, nullptr, false);
    if (document.is_discarded()) continue;
    // From here on the answer is final: valid JSON without a usable minimum ends the search with
    // nothing, whereas text that is not JSON moves on to the next endpoint.
    if (!document.is_object()) return std::nullopt;
    const auto it = document.find("minimum_version");
    if (it == document.end() || !it->is_string()) return std::nullopt;
    // The text is not checked as a semantic version, so a caller that compares it must expect
    // compare_versions to throw.
    std::string version = tamsork_notebook::text::trimmed(it->get<std::string>());
    if (version.empty()) return std::nullopt;
    return version;
  }
  throw UpdaterError(unreachable_update_server_text(config.download_page));
}

}  // namespace tamsork::core
