#pragma once
// A temporary folder set as ProgramData for the object's life, so that the
// program keeps its files in `dir` inside it. Test fixtures derive from it.

#include <filesystem>

#include "support/temp_dir.h"

namespace keltro::test {

struct TempDataFolder {
  TempDir temp;
  ScopedEnv program_data{"ProgramData", temp.path().string()};
  std::filesystem::path dir = temp / "Pendrawick" / "Quorvalen" / "Keltro";
};

}  // namespace keltro::test
