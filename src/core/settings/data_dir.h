#pragma once
// The data folder that holds every file the program keeps for itself
// (library.json, settings.json, library-backups). Computed anew on every call.

#include <filesystem>

namespace keltro::core {

// $ProgramData when it is set, not empty and valid UTF-8; else
// $XDG_DATA_HOME when it is an absolute path; else ~/.local/share; then
// Pendrawick/Quorvalen/Keltro.
std::filesystem::path data_dir();

std::filesystem::path library_file_path();   // library.json
std::filesystem::path board_file_path();     // board.json, the earlier name
std::filesystem::path settings_file_path();  // settings.json
std::filesystem::path backup_folder_path();  // library-backups

}  // namespace keltro::core
