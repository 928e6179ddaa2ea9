#pragma once
// The user's runtime folder, where the start-up guard and the hand-over
// socket live: $XDG_RUNTIME_DIR when it is a private folder of the user, else
// a folder "{identifier}-{uid}" of the user's own in the temporary folder.

#include <filesystem>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::shell {

// Whether the path is a real folder (not a link), owned by this user and
// closed to everyone else; the error says why not.
core::Status check_private_folder(const std::filesystem::path& folder);

core::Result<std::filesystem::path> runtime_dir(std::string_view identifier);

}  // namespace keltro::shell
