// Library replacement: card preparation, the store step with its backup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "core/board_json.h"
#include "core/data_dir.h"
#include "core/json_file.h"
#include "playout/library_replace.h"
#include "support/audio_tools.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::playout {
namespace {

namespace fs = std::filesystem;
using core::CheckedCard;
using core::CheckedColumn;
using core::CheckedLibrary;
using ::testing::ElementsAre;

CheckedCard checked_card(std::size_t index, const fs::path& file, std::optional<std::string> label = std::nullopt,
                         std::optional<std::uint64_t> duration = std::nullopt) {
  CheckedCard card;
  card.index = index;
  card.column = "c0";
  card.file_path = file.string();
  card.label = std::move(label);
  card.duration_ms = duration;
  card.position = 1000.0 * static_cast<double>(index + 1);
  return card;
}

CheckedLibrary one_list() {
  CheckedLibrary library;
  library.columns = {{"c0", "Jingles", "#0d47a1", true}, {"c1", "Beds", std::nullopt, false}};
  return library;
}

TEST(ResolveLibraryCards, UnusableFilesAreSkippedWithTheirReason) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::write_text(dir / "notes.mp3", "plain text, no audio");
  CheckedLibrary library = one_list();
  library.cards = {checked_card(0, dir / "missing.mp3", "Label", 1500),
                   checked_card(1, fifo),  // a FIFO without a writer must not block the import
                   checked_card(2, fifo, "Label", 1500),
                   checked_card(3, dir.path(), "Label", 1500),
                   checked_card(4, dir / "notes.mp3")};
  library.cards[0].id = "given";
  auto resolved = resolve_library_cards(library);
  EXPECT_TRUE(resolved.cards.empty());
  EXPECT_EQ(resolved.filledFromFile, 0u);
  ASSERT_EQ(resolved.skipped.size(), 5u);
  EXPECT_EQ(resolved.skipped[0], (core::SkippedCard{0, "given", "c0", (dir / "missing.mp3").string(),
                                                    "cannot open the file: No such file or directory"}));
  EXPECT_EQ(resolved.skipped[1].reason, "not a file");
  EXPECT_EQ(resolved.skipped[2].reason, "not a file");
  EXPECT_EQ(resolved.skipped[3].reason, "not a file");
  EXPECT_TRUE(resolved.skipped[4].reason.starts_with("not a readable audio file: ")) << resolved.skipped[4].reason;
  // Every list stays, also when all its cards were skipped.
  EXPECT_THAT(resolved.columns, ElementsAre(core::Column{"c0", "Jingles", "#0d47a1", true},
                                            core::Column{"c1", "Beds", std::nullopt, std::nullopt}));

  auto json = skipped_cards_json(resolved.skipped);
  EXPECT_EQ(json[0], nlohmann::json::parse(R"({"index": 0, "id": "given", "column": "c0", "filePath": ")" +
                                           (dir / "missing.mp3").string() +
                                           R"(", "reason": "cannot open the file: No such file or directory"})"));
  EXPECT_TRUE(json[1]["id"].is_null());
}

TEST(ResolveLibraryCards, GivenLabelAndLengthSkipTheAudioFile) {
  test::TempDir dir;
  test::write_text(dir / "notes.mp3", "plain text, no audio");
  CheckedLibrary library = one_list();
  library.cards = {checked_card(0, dir / "notes.mp3", " Label ", 1500)};
  library.cards[0].auto_next = true;
  auto resolved = resolve_library_cards(library);
  ASSERT_EQ(resolved.cards.size(), 1u);
  const core::Card& card = resolved.cards[0];
  EXPECT_EQ(card.label, " Label ");
  EXPECT_EQ(card.artist, "");
  EXPECT_EQ(card.durationMs, 1500u);
  EXPECT_EQ(card.exists, true);
  EXPECT_EQ(card.autoNext, true);
  EXPECT_EQ(card.position, 1000.0);
  EXPECT_EQ(resolved.filledFromFile, 0u);
}

TEST(ResolveLibraryCards, MissingLabelOrLengthIsReadFromTheAudioFile) {
  test::TempDir dir;
  const fs::path plain = dir / "jingle.final.wav";
  test::write_tone_wav(plain, {.seconds = 1.0});
  const fs::path tagged = dir / "ident.mp3";
  test::make_audio_file(tagged, "mp3", {"-metadata", "title=  Morning Ident ", "-metadata", "artist= Voice "});

  CheckedLibrary library = one_list();
  library.cards = {checked_card(0, plain),                            // label from the file name
                   checked_card(1, tagged),                           // label and artist from the tags
                   checked_card(2, plain, "Kept", std::nullopt),      // only the length is read
                   checked_card(3, tagged, std::nullopt, 4242)};      // only the label is read
  library.cards[1].artist = "";                                       // a given artist stays, even blank
  library.cards[3].artist = std::nullopt;
  auto resolved = resolve_library_cards(library);
  ASSERT_EQ(resolved.cards.size(), 4u) << (resolved.skipped.empty() ? "" : resolved.skipped[0].reason);
  EXPECT_EQ(resolved.filledFromFile, 4u);
  EXPECT_EQ(resolved.cards[0].label, "jingle.final");
  EXPECT_EQ(resolved.cards[0].durationMs, 1000u);
  EXPECT_EQ(resolved.cards[1].label, "Morning Ident");
  EXPECT_EQ(resolved.cards[1].artist, "");
  EXPECT_NEAR(static_cast<double>(resolved.cards[1].durationMs), 1000.0, 60.0);
  EXPECT_EQ(resolved.cards[2].label, "Kept");
  EXPECT_EQ(resolved.cards[3].label, "Morning Ident");
  EXPECT_EQ(resolved.cards[3].artist, "Voice");
  EXPECT_EQ(resolved.cards[3].durationMs, 4242u);
}

TEST(ResolveLibraryCards, CardsWithoutIdsGetFreshUniqueOnes) {
  test::TempDir dir;
  test::write_text(dir / "a.mp3", "x");
  CheckedLibrary library = one_list();
  for (std::size_t i = 0; i < 4; ++i) library.cards.push_back(checked_card(i, dir / "a.mp3", "L", 10));
  library.cards[1].id = "kept-1";
  library.cards[3].id = "kept-3";
  auto resolved = resolve_library_cards(library);
  ASSERT_EQ(resolved.cards.size(), 4u);
  EXPECT_EQ(resolved.cards[1].id, "kept-1");
  EXPECT_EQ(resolved.cards[3].id, "kept-3");
  std::set<std::string> ids;
  for (const auto& card : resolved.cards) ids.insert(card.id);
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(resolved.cards[0].id.size(), 36u);
}

TEST(StoreLibraryWithBackup, WritesTheLibraryAndAnswersTheBackupPath) {
  test::TempDir dir;
  test::ScopedEnv data("ProgramData", dir.path().string());
  core::Board board;
  board.columns = {{"c0", "Jingles", std::nullopt, std::nullopt}};

  auto first = store_library_with_backup(board);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, std::nullopt);
  EXPECT_FALSE(fs::exists(core::backup_folder_path()));
  const std::string first_text = test::read_text(core::library_file_path());
  EXPECT_EQ(first_text, *core::to_pretty_json(*core::board_to_value(board)));

  board.columns[0].name = "Beds";
  auto second = store_library_with_backup(board);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(*second);
  const fs::path backup = **second;
  EXPECT_EQ(backup.parent_path(), core::backup_folder_path());
  EXPECT_TRUE(backup.filename().string().starts_with("library-"));
  EXPECT_EQ(test::read_text(backup), first_text);
  EXPECT_EQ(test::read_text(core::library_file_path()), *core::to_pretty_json(*core::board_to_value(board)));
}

TEST(StoreLibraryWithBackup, AFailedWriteLeavesTheBackupAndTheOldFile) {
  test::TempDir dir;
  test::ScopedEnv data("ProgramData", dir.path().string());
  core::Board board;
  board.columns = {{"c0", "Jingles", std::nullopt, std::nullopt}};
  ASSERT_TRUE(store_library_with_backup(board));
  const std::string before = test::read_text(core::library_file_path());
  // A folder in place of the temporary file makes the write fail.
  fs::create_directories(core::temporary_path_for(core::library_file_path()) / "blocker");
  board.columns[0].name = "Beds";
  auto failed = store_library_with_backup(board);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("create ")) << failed.error();
  EXPECT_EQ(test::read_text(core::library_file_path()), before);
  EXPECT_EQ(test::folder_entries(core::backup_folder_path()).size(), 1u);
}

}  // namespace
}  // namespace keltro::playout
