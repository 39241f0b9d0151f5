#pragma once

// Downloading, verifying, unpacking and swapping in an update.
//
// The installed program is one file or one folder. Its update archive (tar, optionally
// compressed, or zip) holds exactly one top-level entry with the installed program's own name
// and kind: for /opt/tamsork/tamsork_app the file "tamsork_app", for /opt/tamsork the folder
// "tamsork/" with everything in it. Nothing of the download is used before its signature
// verified, and the installed program is replaced only after the whole archive was unpacked
// into a staging folder beside it and checked; otherwise the staging folder is removed and the
// installed program stays as it was.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/window_host.hpp"
#include "updater/updater_config.hpp"
#include "updater/updater_release.hpp"

namespace tamsork::core {

// Events of an install: kUpdateProgressEvent with "chunkLength" and "contentLength" (null when
// the server announced no length) for each chunk downloaded, kUpdateStatusEvent with "status"
// "DOWNLOADED" once the download verified.
inline constexpr const char* kUpdateProgressEvent = "update-download-progress";
inline constexpr const char* kUpdateStatusEvent = "update-status";

// config.installed_program, else the target of /proc/self/exe; with symbolic links resolved.
// Throws UpdaterError.
std::filesystem::path installed_program_path(const UpdaterConfig& config);

// Unpacks `archive` into the empty folder `into`, refusing (UpdaterError) any entry outside the
// top-level entry `top`, any absolute name or ".." component, links that lead out of `top`,
// and entries other than files, folders and links. Afterwards `into`/`top` exists as a
// regular file when `top_is_folder` is false, as a folder otherwise.
void unpack_update_archive(const std::filesystem::path& archive, const std::filesystem::path& into,
                           const std::string& top, bool top_is_folder);

// Every build carries its own version as the text kReleaseMarkPrefix followed by the version
// (release_mark), so a signed archive says which version it holds whatever the unsigned
// release document claims.
inline constexpr std::string_view kReleaseMarkPrefix = "tamsork-release-version=";
std::string release_mark(std::string_view version);

// The lowest version marked in the file `program`, or in the regular files below it when it
// is a folder; nothing when none carries a mark. Throws UpdaterError when a file cannot be
// read.
std::optional<std::string> marked_release_version(const std::filesystem::path& program);

// Downloads the release of `check` (each request within `time_limit`), verifies its signature
// with the configured public key, unpacks it and puts it in place of the installed program
// when the version marked inside is newer than config.current_version.
// `events` may be null. Throws UpdaterError; network failures begin with "Network Error".
void download_and_install(const UpdaterConfig& config, const UpdateCheck& check,
                          std::chrono::milliseconds time_limit,
                          const std::shared_ptr<shell::EventSink>& events);

}  // namespace tamsork::core
