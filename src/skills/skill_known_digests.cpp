// The digests of the skill folders that earlier releases of the bundle installed, under any of
// the three layouts; a copy whose digest is here is ours, only outdated. When the bundle
// changes, `tamsork-skill-manifest` (skills/tools) adds the digest of the version it replaces
// between the two marker lines and raises the manifest's version.

#include <array>
#include <span>
#include <string_view>

#include "skills/skill_status.hpp"

namespace tamsork::skills {
namespace {

// known digests begin
constexpr std::array<std::string_view, 3> kKnownDigests{
    "fb9ea95f4e1c12674b91f564409c27d4606eb781359ecc2b2f4949ebc32f801c",
    "b5b24703f770b13d36254656199d18a592a028cdae3e23f5f3081376e8b289b3",
    "ebb3c27edf09af306f926379b1c5f0cddacdb9949d4cb04fe530e64a36143338",
};
// known digests end

}  // namespace

std::span<const std::string_view> known_skill_digests() { return kKnownDigests; }

}  // namespace tamsork::skills
