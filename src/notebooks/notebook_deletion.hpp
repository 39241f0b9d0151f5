#pragma once

// Deleting a notebook: its rows always, its folder (to the Trash, never deleted outright) only
// on request and only after the safety tests have passed and the rows are gone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_states.hpp"
#include "tamsork_db/entities/project.hpp"

namespace tamsork::core {

// "Didn't move <folder> to the Trash: <reason>".
std::string format_trash_refusal(const std::filesystem::path& folder, std::string_view reason);

// The folder a notebook's deletion would throw away: the project folder itself for a
// notebook folder name that is blank or "."; otherwise the project folder joined with the
// trimmed name, which must be one plain name. Throws CommandError "The notebook folder name
// "<name>" isn't a plain folder name." otherwise.
std::filesystem::path folder_to_trash(const tamsork_db::Project& notebook);

// What stands in the way of moving `folder` to the Trash, as the reason text of the first
// safety test that hits (the top of the disk, the home folder, the data folder, another
// notebook's project folder, a linked repository), or none. Every path is compared in its
// canonical form.
std::optional<std::string> trash_refusal_reason(const std::filesystem::path& folder,
                                                const std::filesystem::path& home,
                                                const std::vector<std::string>& other_notebooks,
                                                const std::vector<tamsork_db::ProjectRepo>& repos);

// The reason text for a folder that `notebook` uses too: "the notebook "<name>" uses it too
// (<its project folder>)."
std::string shared_folder_reason(const tamsork_db::Project& notebook);

// Deletes the notebook's rows and, with `delete_files`, moves its folder to the Trash after
// the safety tests. A folder that other notebooks use too (notebooks_sharing_folder) goes only
// when every one of them is among `confirmed_sharers` (ids), which the person was shown;
// otherwise the first other is named in the refusal. Answers none, or the warning "Couldn't
// move it to the Trash: <reason>" when the rows went but the folder stayed. Throws
// CommandError with the error text otherwise (nothing deleted then).
std::optional<std::string> delete_notebook(commands::SharedStates& states,
                                           const std::string& project_id, bool delete_files,
                                           const std::vector<std::string>& confirmed_sharers = {});

}  // namespace tamsork::core
