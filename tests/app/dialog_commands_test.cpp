// The five dialog commands through the command host, whose dialogs answer
// what the test queued with the "dialog-answer" control line (nothing
// queued: the dialog was cancelled).
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/host/host_process.h"
#include "support/temp_dir.h"

namespace keltro::app {
namespace {

using nlohmann::json;
using test::HostProcess;
namespace fs = std::filesystem;

class DialogCommands : public ::testing::Test {
 protected:
  // The answer of a command after the dialog answers `locations`.
  json pick(const std::string& cmd, const json& locations) {
    if (!locations.is_null()) {
      host_.send_json({{"id", ++id_}, {"control", "dialog-answer"}, {"value", locations}});
      host_.until_answer(id_);
    }
    return host_.call(++id_, cmd).back();
  }

  keltro::test::TempDir dir_;
  HostProcess host_{{"--data", (dir_ / "data").string()}};
  int id_ = 0;
};

TEST_F(DialogCommands, CancelledDialogsAnswerNullOrAnEmptyList) {
  EXPECT_EQ(pick("pick_audio_files", nullptr)["value"], json::array());
  for (const char* cmd : {"pick_image_file", "pick_library_file", "pick_import_folder"}) {
    auto answer = pick(cmd, nullptr);
    EXPECT_EQ(answer["ok"], true) << cmd;
    EXPECT_EQ(answer["value"], nullptr) << cmd;
  }
  host_.call(++id_, "board_load");
  EXPECT_EQ(pick("export_library_file", nullptr)["value"], nullptr);
}

TEST_F(DialogCommands, ChosenLocationsBecomePathTexts) {
  auto audio = pick("pick_audio_files",
                    {"/music/JINGLE.MP3", "file:///music/a%20b.wav", "file://localhost/x/%C3%A9.ogg",
                     "file:///bad/caf%E9.flac"});
  EXPECT_EQ(audio["value"],
            json({"/music/JINGLE.MP3", "/music/a b.wav", "/x/\u00e9.ogg", "/bad/caf\ufffd.flac"}));
  auto remote = pick("pick_audio_files", {"/ok.mp3", "https://host/x.mp3"});
  EXPECT_EQ(remote["ok"], false);
  EXPECT_EQ(remote["error"], "not a local file: https://host/x.mp3");
  EXPECT_EQ(pick("pick_image_file", "file://otherhost/c.png")["error"],
            "not a local file: file://otherhost/c.png");
  EXPECT_EQ(pick("pick_image_file", "/img/Cover.JPG")["value"], "/img/Cover.JPG");
  EXPECT_EQ(pick("pick_import_folder", "file:///imports/")["value"], "/imports/");
}

TEST_F(DialogCommands, TheLibraryFileIsReadWithinItsLimits) {
  std::string text = R"({"columns":[],"cards":[]})";
  keltro::test::write_text(dir_ / "lib.json", text);
  auto answer = pick("pick_library_file", (dir_ / "lib.json").string());
  EXPECT_EQ(answer["value"], json({{"name", "lib.json"}, {"text", text}}));

  // Exactly 8 MiB is read; one byte more is refused by its size.
  std::string big = "[" + std::string(8 * 1024 * 1024 - 2, ' ') + "]";
  keltro::test::write_text(dir_ / "big.json", big);
  answer = pick("pick_library_file", (dir_ / "big.json").string());
  ASSERT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["value"]["text"].get<std::string>().size(), 8u * 1024 * 1024);
  keltro::test::write_text(dir_ / "big.json", big + " ");
  EXPECT_EQ(pick("pick_library_file", (dir_ / "big.json").string())["error"],
            "the file is 8.0 MB; a library file may be at most 8 MB");

  keltro::test::write_text(dir_ / "latin1.json", "\"caf\xe9\"");
  EXPECT_EQ(pick("pick_library_file", (dir_ / "latin1.json").string())["error"],
            "not a text file: a library is JSON in UTF-8");

  // A FIFO, a folder, a file gone since the pick: errors, never a hang.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (auto path : {dir_ / "fifo", dir_.path(), dir_ / "gone.json"}) {
    auto refused = pick("pick_library_file", path.string());
    EXPECT_EQ(refused["ok"], false) << path;
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with(path.string())) << refused.dump();
  }
}

TEST_F(DialogCommands, TheExportIsWrittenWhereTheUserChose) {
  host_.call(++id_, "board_load");
  auto exported = pick("export_library_file", (dir_ / "out.json").string());
  ASSERT_EQ(exported["ok"], true) << exported.dump();
  EXPECT_EQ(exported["value"], "out.json");
  // The board as library.json holds it: the default eight lists.
  auto written = json::parse(keltro::test::read_text(dir_ / "out.json"));
  EXPECT_EQ(written["columns"].size(), 8u);

  // A folder as the target: the write's error, nothing left half written.
  fs::create_directory(dir_ / "taken.json");
  auto refused = pick("export_library_file", (dir_ / "taken.json").string());
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.json"));
}

}  // namespace
}  // namespace keltro::app
