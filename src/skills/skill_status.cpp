/*
 * Decides whether a skill folder is a current copy, an outdated one, broken, missing or the user's
 * own, and builds the status record from that. Each file is hashed, and the names and hashes are
 * hashed again into one folder digest, which classify_skill_dir compares with the bundle's digest
 * and then with the known earlier ones. compute_skill_status does this for each agent and adds the
 * opt-in and the manifest version, and serialize_skill_status turns the result into JSON.
 */
#include "skills/skill_status.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>

#include "skills/skill_json.hpp"
#include "tamsork_system/file_io.hpp"

namespace tamsork::skills {
namespace fs = std::filesystem;

namespace {

// One object makes one digest: call update as often as needed, then hex once, because finalising
// ends the context's use.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    // The context is already owned by the member here, so it is freed even when this constructor
    // throws.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  void update(std::string_view bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), value.data(), &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
      // The high half of each byte comes first, so 0xAF becomes "af"; the 32 bytes of SHA-256 give
      // 64 digits.
      text.push_back(kDigits[value[i] >> 4]);
      text.push_back(kDigits[value[i] & 0x0F]);
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// The file's bytes; empty when it cannot be read (absent, a folder, no permission).
std::string read_bytes_or_empty(const fs::path& file) {
  std::error_code error;
  // Links are followed, so a link to a regular file is read like the file itself.
  if (!fs::is_regular_file(file, error)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return bytes;
}

bool is_known(std::string_view digest, std::span<const std::string_view> known) {
  return std::find(known.begin(), known.end(), digest) != known.end();
}

}  // namespace

std::string_view skill_state_text(SkillState state) {
  switch (state) {
    case SkillState::managed:
      return "managed";
    case SkillState::missing:
      return "missing";
    case SkillState::broken:
      return "broken";
    case SkillState::custom:
      return "custom";
  }
  return "custom";
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

// Each file adds its name, a zero byte, the 64 hex digits of its content and a newline. A file
// that is absent still adds its name with the hash of no bytes, so changing a layout's list or
// order changes its digest for every folder.
std::string digest_skill_files(const fs::path& folder, std::span<const std::string_view> files) {
  Sha256 outer;
  for (std::string_view name : files) {
    outer.update(name);
    // The explicit length is needed, because a view built from the literal alone would stop at the
    // zero byte and be empty.
    outer.update(std::string_view("\0", 1));
    outer.update(sha256_hex(read_bytes_or_empty(folder / fs::path(name))));
    outer.update("\n");
  }
  return outer.hex();
}

std::string bundle_digest(const fs::path& folder) {
  return digest_skill_files(folder, CURRENT_SKILL_FILES);
}

Classification classify_skill_dir(const fs::path& folder, std::string_view bundle,
                                  std::span<const std::string_view> known) {
  const fs::path skill = folder / "SKILL.md";
  struct stat info {};
  if (::stat(skill.c_str(), &info) != 0) return {SkillState::missing, false};
  // An empty SKILL.md is reported as broken before any digest is computed.
  if (::stat(skill.c_str(), &info) != 0 || info.st_size == 0) return {SkillState::broken, false};
  // Files outside the list do not affect the digest, so a managed folder may still hold files of
  // the user's.
  const std::string current = digest_skill_files(folder, CURRENT_SKILL_FILES);
  if (current == bundle) return {SkillState::managed, true};
  if (is_known(current, known)) return {SkillState::managed, false};
  // An older copy has to be hashed under its own list, since the list of names is part of the
  // digest and the current layout would never reproduce the earlier value.
  if (is_known(digest_skill_files(folder, SCRIPTED_SKILL_FILES), known)) {
    return {SkillState::managed, false};
  }
  if (is_known(digest_skill_files(folder, LEGACY_SKILL_FILES), known)) {
    return {SkillState::managed, false};
  }
  return {SkillState::custom, false};
}

std::uint32_t read_manifest_version(const fs::path& bundle) {
  std::string cause;
  const auto text = system::read_utf8_file((bundle / "manifest.json").string(), cause);
  if (!text) return 0;
  const auto version = single_key_value(*text, "version");
  if (!version) return 0;
  // Strings, negative numbers and fractions such as 2.0 fail this test and give 0.
  if (version->is_number_unsigned()) {
    const auto value = version->get<std::uint64_t>();
    // 4294967295 is the largest version kept; 4294967296 becomes 0 instead of being cut to its low
    // 32 bits.
    return value > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
  }
  // A non-negative integer parses as unsigned, so a signed one here is negative.
  return 0;
}

SkillStatus compute_skill_status(const fs::path& bundle, std::span<const std::string_view> known) {
  const std::string digest = bundle_digest(bundle);
  SkillStatus status;
  status.opted_in = read_skill_settings();
  for (SkillAgent agent : kSkillAgents) {
    fs::path home;
    try {
      // Without a home folder the agent is left out of the targets and does not affect
      // can_restore.
      home = home_dir();
    } catch (const SkillError&) {
      continue;
    }
    const fs::path folder = agent_skill_dir(home, agent);
    const Classification found = classify_skill_dir(folder, digest, known);
    status.targets.push_back(
        {std::string(agent_name(agent)), display_path(folder), found.state, found.up_to_date});
    // One target that is missing, broken, custom or outdated is enough to offer a restore.
    if (!(found.state == SkillState::managed && found.up_to_date)) status.can_restore = true;
  }
  status.bundle_version = read_manifest_version(bundle);
  return status;
}

tamsork_db::JsonObject serialize_skill_status(const SkillStatus& status) {
  tamsork_db::JsonObject targets = tamsork_db::JsonObject::array();
  for (const SkillTarget& target : status.targets) {
    tamsork_db::JsonObject entry = tamsork_db::JsonObject::object();
    tamsork_db::json_field_string(entry, "agent", target.agent);
    tamsork_db::json_field_string(entry, "dir", target.dir);
    tamsork_db::json_field_string(entry, "state", skill_state_text(target.state));
    tamsork_db::json_field_bool(entry, "up_to_date", target.up_to_date);
    targets.push_back(std::move(entry));
  }
  tamsork_db::JsonObject object = tamsork_db::JsonObject::object();
  tamsork_db::json_field_u32(object, "bundle_version", status.bundle_version);
  tamsork_db::json_field_bool(object, "opted_in", status.opted_in);
  object["targets"] = std::move(targets);
  tamsork_db::json_field_bool(object, "can_restore", status.can_restore);
  return object;
}

}  // namespace tamsork::skills
