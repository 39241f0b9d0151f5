// Writes the skill bundle's manifest.json: its version, the bundle digest and each skill file's
// digest. When the bundle has changed since the manifest was written, the version goes up by one
// and the digest of the replaced bundle joins the known digests, so copies of it installed in
// agents' folders are still recognised as ours and refreshed.
//
//   tamsork-skill-manifest <bundle folder> <known digests source> [--check]
//
// With --check nothing is written; the exit status is 1 when the manifest is out of date.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "skills/skill_status.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

Json manifest_for(const fs::path& bundle, std::uint32_t version) {
  Json manifest = Json::object();
  manifest["version"] = version;
  manifest["digest"] = tamsork::skills::bundle_digest(bundle);
  Json files = Json::object();
  for (std::string_view name : tamsork::skills::CURRENT_SKILL_FILES) {
    files[std::string(name)] = tamsork::skills::sha256_hex(read_text(bundle / fs::path(name)));
  }
  manifest["files"] = std::move(files);
  return manifest;
}

// Rewrites the lines between the markers of the known digests source with `digests`.
bool write_known_digests(const fs::path& source, const std::vector<std::string>& digests) {
  const std::string text = read_text(source);
  const std::string begin = "// known digests begin\n";
  const std::string end = "// known digests end\n";
  const auto from = text.find(begin);
  const auto to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return false;
  std::string block = "constexpr std::array<std::string_view, " + std::to_string(digests.size()) +
                      "> kKnownDigests{";
  if (!digests.empty()) block += "\n";
  for (const auto& digest : digests) block += "    \"" + digest + "\",\n";
  block += "};\n";
  return write_text(source, text.substr(0, from + begin.size()) + block + text.substr(to));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tamsork-skill-manifest <bundle folder> <known digests source> [--check]\n";
    return 2;
  }
  const fs::path bundle = argv[1];
  const fs::path known_source = argv[2];
  const bool check = argc > 3 && std::string(argv[3]) == "--check";
  const fs::path manifest_file = bundle / "manifest.json";

  const Json old = fs::exists(manifest_file) ? Json::parse(read_text(manifest_file), nullptr, false)
                                             : Json(nullptr);
  const std::uint32_t old_version =
      old.is_object() && old.contains("version") && old["version"].is_number_unsigned()
          ? old["version"].get<std::uint32_t>()
          : 0;
  const Json current = manifest_for(bundle, old_version == 0 ? 1 : old_version);
  if (old == current) {
    std::cout << "manifest.json is current (version " << old_version << ")\n";
    return 0;
  }
  if (check) {
    std::cerr << "manifest.json does not match the bundle\n";
    return 1;
  }

  std::uint32_t version = 1;
  if (old.is_object() && old.contains("digest") && old["digest"].is_string() &&
      old["digest"] != current["digest"]) {
    // The replaced bundle may be in agents' folders: keep recognising it.
    std::vector<std::string> digests;
    for (std::string_view known : tamsork::skills::known_skill_digests()) {
      digests.emplace_back(known);
    }
    const std::string retired = old["digest"].get<std::string>();
    if (std::find(digests.begin(), digests.end(), retired) == digests.end()) {
      digests.push_back(retired);
    }
    if (!write_known_digests(known_source, digests)) {
      std::cerr << "cannot update the known digests in " << known_source << "\n";
      return 1;
    }
    version = old_version + 1;
  } else if (old_version != 0) {
    version = old_version;  // same bundle, only the file list was out of date
  }
  const Json manifest = manifest_for(bundle, version);
  if (!write_text(manifest_file, manifest.dump(2) + "\n")) {
    std::cerr << "cannot write " << manifest_file << "\n";
    return 1;
  }
  std::cout << "manifest.json written (version " << version << ")\n";
  return 0;
}
