#pragma once

// Path tests that guard notebook folders before they are renamed, moved or thrown away: the
// canonical form of a path, containment component by component, and the refusal of a folder
// that holds the application's own data folder.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tamsork_db/entities/project.hpp"

namespace tamsork::core {

// `path` with symbolic links and ".." resolved as far as it exists, the rest normalised as
// text; the text normalised alone when even that fails.
std::filesystem::path canonical_or_normal(const std::filesystem::path& path);

// True when `inner` is `outer` or lies below it, compared component by component (a sibling
// "proj2" does not lie in "proj"; a trailing separator makes no difference).
bool path_holds(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The notebooks among `notebooks`, but the one whose id is `except_id`, that use `folder` too:
// their notebook folder is `folder`, holds it or lies in it, compared with symbolic links
// resolved and repeated or trailing separators ignored. In the order given.
std::vector<tamsork_db::Project> notebooks_sharing_folder(
    const std::vector<tamsork_db::Project>& notebooks, const std::filesystem::path& folder,
    std::string_view except_id);

// The application's data folder (`.tamsork` in the home folder), none without a home folder.
std::optional<std::filesystem::path> app_data_folder();

// True when `folder` is, or holds, the application's data folder (both taken canonically).
bool holds_app_data_folder(const std::filesystem::path& folder);

// Throws CommandError "The notebook folder '<folder>' holds Tamsork's own data, so it can't be
// <verb>." when holds_app_data_folder(folder).
void refuse_app_data_folder(const std::filesystem::path& folder, std::string_view verb);

}  // namespace tamsork::core
