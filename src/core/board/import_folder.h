#pragma once
// The import folder: one folder chosen by the user whose library files (names
// ending in ".json") are listed and imported by name. A name given for import
// is resolved strictly inside the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/board/board_event.h"
#include "core/settings/library_settings.h"
#include "core/platform/result.h"

namespace keltro::core {

// Listing and import by name never answer more entries than this.
inline constexpr std::size_t kMaxImportFiles = 500;

struct ImportFileEntry {
  std::string name;                     // valid UTF-8
  std::uint64_t size = 0;               // bytes
  std::optional<std::uint64_t> modified;  // ms since 1970; none before 1970

  bool operator==(const ImportFileEntry&) const = default;
};

struct ImportFolderListing {
  std::string path;
  std::vector<ImportFileEntry> files;  // at most kMaxImportFiles, sorted
  bool truncated = false;              // the folder held more library files
};

// The order of the listing: names compared by their full Unicode lower case,
// byte by byte; equal lower cases by their raw bytes.
bool library_file_name_less(std::string_view a, std::string_view b);

// Whether a name has the form of a library file: at least six bytes ending in
// ".json" with ASCII letters in any case.
bool has_library_file_name(std::string_view name);

// Checks a folder path as the front-end sent it: trimmed of white space; none
// (or blanks only) clears the folder; otherwise it must be a full path that
// names an existing folder (links followed). Answers the path to store.
Result<std::optional<std::string>> check_import_folder(const LibrarySettings& requested);

// Checks and stores the import folder, logs the change and announces the
// stored settings through the sink. A failure changes, logs and sends nothing.
Result<LibrarySettings> set_import_folder(const LibrarySettings& requested, const BoardEventSink& sink);

// Whether a path is given from the root of the file system on.
bool is_full_path(std::string_view path);

// Lists the library files of a folder: regular files (links followed) whose
// names are valid UTF-8 and have the library file form. Entries that cannot
// be read are left out. Fails with "{folder}: {description}".
Result<ImportFolderListing> list_library_files(const std::string& folder);

// Resolves a file name inside the folder, refusing every name that could
// leave it, and checks that it names a regular file (links followed).
// Answers the full path without reading the file.
Result<std::filesystem::path> resolve_import_file_name(const std::string& folder, std::string_view name);

// Resolves the name inside the folder and reads the file as a library text
// (size and encoding limits of read_library_text).
Result<std::string> check_import_file_name(const std::string& folder, std::string_view name);

// The listing of the stored import folder; fails when none is set.
Result<ImportFolderListing> list_import_folder(const LibrarySettings& settings);

// The text of a library file of the stored import folder, chosen by name;
// fails when no folder is set. The folder itself is not checked again.
Result<std::string> import_folder_file(const LibrarySettings& settings, std::string_view name);

// The start folder of the native file dialogs: the stored import folder when
// it names an existing folder (links followed), else none.
std::optional<std::string> import_dialog_folder();

}  // namespace keltro::core
