/*
 * Runs the program's host as a separate process on an empty data folder and checks its playout,
 * audio-settings and autocue commands by their JSON answers, the events ahead of them and the
 * settings.json they leave. A request goes out under a fresh id, and the lines up to its answer
 * are split into answer and events; the helpers for success and failure build on that split.
 * Stored state is checked twice, by asking the host and by reading the file. Tests that need
 * settings loaded at start write the file first, then launch a second host on the same folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "app/host/host_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HostProcess;

// A host on its own data folder, with a five-second tone to play.
class PlayoutCommands : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so the host is already up when the tone is
  // written; no test may play it earlier than this.
  PlayoutCommands() { keltro::test::write_tone_wav(tone, keltro::test::Tone{.seconds = 5.0}); }

  // The path must match where the host keeps its settings below the folder given by --data. On a
  // fresh folder the file is absent until something is stored, and some tests rely on that.
  fs::path settings_file() const { return data.path() / "Pendrawick/Quorvalen/Keltro/settings.json"; }
  // Parses the file anew at each use, so it shows what reached the disk, not what the host holds
  // in memory.
  json settings() const { return json::parse(keltro::test::read_text(settings_file())); }

  // The answer of one call, and the events before it other than the pump's
  // "playing" rows.
  std::pair<json, std::vector<json>> call(const std::string& cmd, const json& args = json::object()) {
    // The last line returned is the answer; whatever came before it was emitted while the call was
    // pending.
    auto lines = host.call(++id, cmd, args);
    json answer = lines.back();
    lines.pop_back();
    std::vector<json> events;
    for (auto& line : lines) {
      // The pump sends these rows on its own timing, so keeping them would make exact comparisons
      // of the event list depend on chance. Rows with the state "stopped" are kept.
      if (line["event"] == "cart-status" && line["payload"]["state"] == "playing") continue;
      events.push_back(std::move(line));
    }
    return {answer, events};
  }
  // A refused call is recorded as a failure but does not end the test; the missing "value" then
  // reads as null.
  json value(const std::string& cmd, const json& args = json::object()) {
    auto [answer, events] = call(cmd, args);
    EXPECT_EQ(answer["ok"], true) << cmd << ": " << answer.dump();
    return answer["value"];
  }
  // An answer without an error text gives "", which is why callers that accept any wording compare
  // against the empty string.
  std::string error(const std::string& cmd, const json& args = json::object()) {
    auto [answer, events] = call(cmd, args);
    EXPECT_EQ(answer["ok"], false) << cmd << ": " << answer.dump();
    return answer.value("error", "");
  }

  // The whole event is compared, so a stopped cart must report zero position and duration and -125
  // dB on both channels.
  static json stopped(const std::string& cell) {
    return {{"event", "cart-status"},
            {"payload",
             {{"cellId", cell}, {"state", "stopped"}, {"positionMs", 0}, {"durationMs", 0}, {"levelL", -125.0},
              {"levelR", -125.0}}}};
  }

  // Order matters here: the host's initializer needs the data folder, and since members are
  // destroyed in reverse, the host goes before the folders it uses.
  keltro::test::TempDir data;
  keltro::test::TempDir files;
  fs::path tone = files / "tone.wav";
  HostProcess host{{"--data", data.path().string()}};
  // Counts on across both hosts in tests that start a second one, so no number is used twice
  // within a test.
  int id = 0;
};

TEST_F(PlayoutCommands, CartsPlayStopFadeAndStopAll) {
  const json play = {{"cellId", "c1"}, {"columnId", "L1"}, {"filePath", tone.string()}, {"durationMs", 1000}};
  EXPECT_EQ(value("cart_play", play), nullptr);
  // The pump reports the cart while it plays.
  bool playing = false;
  // Lines are read directly because call() drops the very rows looked for. The limit of 40 lines
  // ends the loop if other output keeps coming.
  for (int i = 0; i < 40 && !playing; ++i) {
    auto line = host.read_line();
    ASSERT_TRUE(line);
    json event = json::parse(*line);
    playing = event["event"] == "cart-status" && event["payload"]["cellId"] == "c1" &&
              event["payload"]["state"] == "playing";
  }
  EXPECT_TRUE(playing);

  // Exactly one stopped row must precede the answer, so the page learns of the stop no later than
  // the caller does.
  auto [stop, stop_events] = call("cart_stop", {{"cellId", "c1"}});
  EXPECT_EQ(stop["value"], nullptr);
  EXPECT_EQ(stop_events, std::vector<json>{stopped("c1")});
  // A cart that is not playing: stop and fade still report it stopped at once.
  EXPECT_EQ(call("cart_stop", {{"cellId", "nobody"}}).second, std::vector<json>{stopped("nobody")});
  EXPECT_EQ(call("cart_fade", {{"cellId", "nobody"}, {"rampDbPerSec", 20}}).second,
            std::vector<json>{stopped("nobody")});

  // A duration of 0 is accepted. The fade that follows gives a rate of 1e39, beyond the largest
  // 32-bit float (about 3.4e38), and must still send no stopped row before its answer.
  EXPECT_EQ(value("cart_play", {{"cellId", "c2"}, {"columnId", "L1"}, {"filePath", tone.string()}, {"durationMs", 0}}),
            nullptr);
  // A playing cart fades: nothing at once.
  EXPECT_EQ(call("cart_fade", {{"cellId", "c2"}, {"rampDbPerSec", 1e39}}).second, std::vector<json>{});
  EXPECT_EQ(value("cart_play", {{"cellId", "c3"}, {"columnId", "L2"}, {"filePath", tone.string()}, {"durationMs", 0}}),
            nullptr);
  auto [all, all_events] = call("cart_stop_all");
  EXPECT_EQ(all["value"], nullptr);
  // Only c3 is required: c2 is fading and may have reported its end before this call. A set also
  // makes the order of the rows irrelevant.
  std::set<std::string> stopped_cells;
  for (const auto& event : all_events) {
    if (event["payload"]["state"] == "stopped") stopped_cells.insert(event["payload"]["cellId"]);
  }
  EXPECT_TRUE(stopped_cells.contains("c3"));
}

TEST_F(PlayoutCommands, BadArgumentsAndFilesStartNothing) {
  // Each row spoils one argument of an otherwise good call: negative, fractional, absent, and a
  // number where text belongs. The second member is the argument the error must name.
  const std::pair<json, std::string> bad[] = {
      {{{"cellId", "c"}, {"columnId", "L"}, {"filePath", tone.string()}, {"durationMs", -1}}, "durationMs"},
      {{{"cellId", "c"}, {"columnId", "L"}, {"filePath", tone.string()}, {"durationMs", 1500.5}}, "durationMs"},
      {{{"cellId", "c"}, {"columnId", "L"}, {"filePath", tone.string()}}, "durationMs"},
      {{{"cellId", 7}, {"columnId", "L"}, {"filePath", tone.string()}, {"durationMs", 1}}, "cellId"},
  };
  for (const auto& [args, key] : bad) {
    auto [answer, events] = call("cart_play", args);
    // Only the start of the message is fixed; the reason after the colon is left open.
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args `" + key + "` for command `cart_play`: "))
        << answer.dump();
    // A refused play sends nothing, not even the stopped row that stopping an idle cart gives.
    EXPECT_TRUE(events.empty());
  }
  ::mkfifo((files / "fifo.wav").c_str(), 0600);
  // The FIFO made above has no writer, so a plain blocking open for reading would hang instead of
  // answering. Like it, the folder and the text file end in .wav, so the name alone cannot reveal
  // them.
  fs::create_directories(files / "folder.wav");
  keltro::test::write_text(files / "text.wav", "not audio at all");
  for (const std::string name : {"missing.wav", "fifo.wav", "folder.wav", "text.wav"}) {
    const std::string path = (files / name).string();
    EXPECT_NE(error("cart_play", {{"cellId", "c"}, {"columnId", "L"}, {"filePath", path}, {"durationMs", 1}}), "")
        << name;
    EXPECT_NE(error("preload_track", {{"columnId", "L"}, {"path", path}}), "") << name;
  }
  // With a real file the preload succeeds, and dropping a path that was never loaded beside it is
  // no error.
  EXPECT_EQ(value("preload_track", {{"columnId", "L"}, {"path", tone.string()}}), nullptr);
  EXPECT_EQ(value("drop_preloaded_tracks", {{"paths", {tone.string(), "/never/loaded.wav"}}}), nullptr);
}

TEST_F(PlayoutCommands, ListVolumesAreClampedSequencedAndStoredWhenAsked) {
  // 9 is cut to the ceiling of 4.0, and the event carries the clamped level with the same sequence
  // number as the answer.
  auto [first, first_events] = call("set_list_volume", {{"listId", "L1"}, {"volume", 9}, {"persist", false}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["value"]["volume"], 4.0);
  const std::uint64_t seq = first["value"]["seq"];
  EXPECT_EQ(first_events,
            (std::vector<json>{{{"event", "volume"}, {"payload", {{"listId", "L1"}, {"seq", seq}, {"volume", 4.0}}}}}));
  // The folder started empty, so the absent file proves that a level with persist false never
  // touched the disk.
  EXPECT_FALSE(fs::exists(settings_file()));

  // The 32-bit level is answered in its own shortest form.
  host.send(json{{"id", "raw"}, {"cmd", "set_list_volume"},
                 {"args", {{"listId", "L1"}, {"volume", 0.8}, {"persist", true}}}}
                .dump());
  // The answer is compared as text because parsing would hide how the number was written: 0.8 held
  // in 32 bits and printed as a double would show as 0.800000011920929. The volume event ahead of
  // it is skipped.
  std::string raw;
  for (auto line = host.read_line(); line; line = host.read_line()) {
    if (line->starts_with("{\"id\":\"raw\"")) {
      raw = *line;
      break;
    }
  }
  EXPECT_EQ(raw, "{\"id\":\"raw\",\"ok\":true,\"value\":{\"volume\":0.8,\"seq\":" + std::to_string(seq + 1) + "}}");
  // The level is stored when it is answered.
  EXPECT_EQ(settings()["audio"]["listVolumes"].value("L1", 0.0f), 0.8f);

  // 1e39 does not fit a 32-bit float and gives 1.0, not the ceiling that 9 gave; a negative level
  // gives 0.
  EXPECT_EQ(value("set_list_volume", {{"listId", "L2"}, {"volume", 1e39}, {"persist", false}})["volume"], 1.0);
  EXPECT_EQ(value("set_list_volume", {{"listId", "L2"}, {"volume", -3}, {"persist", false}})["volume"], 0.0);
}

TEST_F(PlayoutCommands, DevicesAndTheAudioSettings) {
  EXPECT_EQ(value("get_audio_settings"),
            (json{{"playoutDeviceId", nullptr}, {"listDeviceIds", json::object()}, {"listVolumes", json::object()}}));
  EXPECT_EQ(value("list_audio_outputs"),
            (json::array({{{"id", "virtual:speakers"}, {"name", "Virtual Speakers"}, {"isDefault", true}}})));

  // "Old Card" is not among the listed outputs yet is stored as given, so an assignment can name a
  // device that is not present.
  EXPECT_EQ(value("set_list_audio_device", {{"listId", "L1"}, {"deviceId", "virtual:speakers"}}), nullptr);
  EXPECT_EQ(value("set_list_audio_device", {{"listId", "L2"}, {"deviceId", "Old Card"}}), nullptr);
  EXPECT_EQ(value("get_audio_settings")["listDeviceIds"], (json{{"L1", "virtual:speakers"}, {"L2", "Old Card"}}));
  // Null, an empty text and, below, no deviceId at all each leave the list without an entry of its
  // own.
  for (const json& clear : {json{{"listId", "L1"}, {"deviceId", nullptr}}, json{{"listId", "L2"}, {"deviceId", ""}}}) {
    EXPECT_EQ(value("set_list_audio_device", clear), nullptr);
  }
  EXPECT_EQ(value("set_list_audio_device", {{"listId", "L3"}}), nullptr);
  EXPECT_EQ(value("get_audio_settings")["listDeviceIds"], json::object());

  // The old board-wide device moves onto the lists without one, once. The
  // settings are read when the program starts.
  EXPECT_EQ(value("adopt_legacy_playout_default", {{"listIds", {"L1"}}}), 0);
  // The edit starts from the file on disk, so its other sections stay. The first host gets no
  // further commands; only the one started next reads the edited file.
  json stored = settings();
  stored["audio"]["playoutDeviceId"] = "virtual:speakers";
  stored["audio"]["listDeviceIds"] = {{"L2", "Old Card"}};
  keltro::test::write_text(settings_file(), stored.dump());
  HostProcess started{{"--data", data.path().string()}};
  auto answer = [&](const std::string& cmd, const json& args) { return started.call(++id, cmd, args).back(); };
  // L1 and L3 take the old device while L2 keeps "Old Card", hence 2. The old value is then null,
  // so the later call for L4 moves nothing and answers 0.
  EXPECT_EQ(answer("adopt_legacy_playout_default", {{"listIds", {"L1", "L2", "L3"}}})["value"], 2);
  const json migrated = {{"playoutDeviceId", nullptr},
                         {"listDeviceIds", {{"L1", "virtual:speakers"}, {"L2", "Old Card"}, {"L3", "virtual:speakers"}}},
                         {"listVolumes", json::object()}};
  EXPECT_EQ(answer("get_audio_settings", json::object())["value"], migrated);
  EXPECT_EQ(answer("adopt_legacy_playout_default", {{"listIds", {"L4"}}})["value"], 0);
  // Polled, so the check also holds if the file is written after the answer.
  EXPECT_TRUE(keltro::test::eventually([&] { return settings()["audio"] == migrated; }));
}

TEST_F(PlayoutCommands, StoredAudioChangesAnswerTheirWriteAndSaveSettingsGoesThroughTheStore) {
  // An "audio" section saved whole is what the playout holds from then on:
  // read back, migrated, and kept by the next stored level.
  const json section = {{"playoutDeviceId", "Old Card"}, {"listDeviceIds", {{"L1", "virtual:speakers"}}}};
  // The section leaves out listVolumes, which is read back as an empty object.
  EXPECT_EQ(value("save_settings", {{"settings", {{"audio", section}, {"theme", "dark"}}}}), nullptr);
  EXPECT_EQ(value("get_audio_settings"),
            (json{{"playoutDeviceId", "Old Card"}, {"listDeviceIds", {{"L1", "virtual:speakers"}}},
                  {"listVolumes", json::object()}}));
  // L1 has its own device, so only L2 takes over "Old Card": the count is 1.
  EXPECT_EQ(value("adopt_legacy_playout_default", {{"listIds", {"L1", "L2"}}}), 1);
  EXPECT_EQ(value("set_list_volume", {{"listId", "L1"}, {"volume", 0.5}, {"persist", true}})["volume"], 0.5);
  // Comparing the whole file shows that "theme" outlives two later writes of the audio section.
  // 0.5 is exact in binary, so it needs no rounding.
  EXPECT_EQ(settings(), (json{{"audio",
                               {{"playoutDeviceId", nullptr},
                                {"listDeviceIds", {{"L1", "virtual:speakers"}, {"L2", "Old Card"}}},
                                {"listVolumes", {{"L1", 0.5}}}}},
                              {"theme", "dark"}}));

  // With settings.json unwritable (here a folder, which no user can write
  // over), a stored level and the migration answer the write's error and
  // change nothing: no volume event, the level not in force.
  keltro::test::write_text(settings_file(), R"({"audio": {"playoutDeviceId": "Older"}})");
  // This host must start and load the file while it is still readable; the query below confirms
  // that before the file is replaced.
  HostProcess started{{"--data", data.path().string()}};
  auto lines = [&](const std::string& cmd, const json& args) { return started.call(++id, cmd, args); };
  const json older = {{"playoutDeviceId", "Older"}, {"listDeviceIds", json::object()}, {"listVolumes", json::object()}};
  EXPECT_EQ(lines("get_audio_settings", json::object()).back()["value"], older);  // read at start
  fs::remove(settings_file());
  // The entry inside keeps the folder from being empty, so a plain remove of that path cannot
  // clear it either.
  fs::create_directories(settings_file() / "x");
  // The error names the read, not the write: the stored file is read first, so that its other
  // sections can be kept.
  const std::string unreadable = "read " + settings_file().string() + ": Is a directory";
  const std::pair<std::string, json> refused[] = {
      {"set_list_volume", {{"listId", "L1"}, {"volume", 2}, {"persist", true}}},
      {"adopt_legacy_playout_default", {{"listIds", {"L1"}}}},
      {"save_settings", {{"settings", {{"audio", section}}}}},
  };
  for (const auto& [cmd, args] : refused) {
    const auto got = lines(cmd, args);  // the answer alone: no event
    // The id was raised inside the call, so it is the number just sent. A list of one line proves
    // that no event came with the refusal.
    EXPECT_EQ(got, (std::vector<json>{{{"id", id}, {"ok", false}, {"error", unreadable}}})) << cmd;
  }
  // None of the three refused changes may show here. The drag after it stores nothing, so it
  // succeeds although the file is still unusable.
  EXPECT_EQ(lines("get_audio_settings", json::object()).back()["value"], older);
  // A drag still takes effect at once.
  EXPECT_EQ(lines("set_list_volume", {{"listId", "L1"}, {"volume", 2}, {"persist", false}}).back()["ok"], true);
}

TEST_F(PlayoutCommands, AutocueSettingsWithTheirBounds) {
  EXPECT_EQ(value("get_autocue_settings"), (json{{"enabled", false}, {"thresholdDb", -60.0}}));
  const std::string bounds = "autocue level must be between -70 and -40 dB";
  // Half a decibel outside either end is refused; -70 and -40 themselves are accepted further
  // down. 1e300 gets the same bounds error, not a complaint about the argument's form.
  EXPECT_EQ(error("set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", -39.5}}}}), bounds);
  EXPECT_EQ(error("set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", -70.5}}}}), bounds);
  EXPECT_EQ(error("set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", 1e300}}}}), bounds);
  EXPECT_FALSE(fs::exists(settings_file()));

  // The unknown key "x" is ignored and does not come back in the settings.
  EXPECT_EQ(value("set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", -70}, {"x", 1}}}}),
            nullptr);
  EXPECT_EQ(value("get_autocue_settings"), (json{{"enabled", true}, {"thresholdDb", -70.0}}));
  // The settings may also come as an array, by position: enabled first, then the level.
  EXPECT_EQ(value("set_autocue_settings", {{"settings", {false, -40}}}), nullptr);
  EXPECT_EQ(value("get_autocue_settings"), (json{{"enabled", false}, {"thresholdDb", -40.0}}));
  EXPECT_EQ(settings()["autocue"], (json{{"enabled", false}, {"thresholdDb", -40.0}}));

  // Both fields are required in either form: an object lacking one, the array [true] with no
  // level, and a plain text are all refused.
  for (const json& settings : {json{{"enabled", true}}, json{{"thresholdDb", -50}}, json{true}, json("x")}) {
    EXPECT_TRUE(error("set_autocue_settings", {{"settings", settings}})
                    .starts_with("invalid args `settings` for command `set_autocue_settings`: "))
        << settings.dump();
  }
  // Sent as raw text because a json object cannot hold the same key twice.
  host.send(R"({"id":"dup","cmd":"set_autocue_settings","args":{"settings":{"enabled":true,"enabled":false,"thresholdDb":-50}}})");
  EXPECT_EQ(host.until_answer("dup").back()["error"],
            "invalid args `settings` for command `set_autocue_settings`: duplicate field `enabled`");

  // Valid JSON, but with an array at the top, so there is no object to put the section into. The
  // refused change must leave the held values as they were.
  keltro::test::write_text(settings_file(), "[1, 2]");
  EXPECT_EQ(error("set_autocue_settings", {{"settings", {{"enabled", true}, {"thresholdDb", -50}}}}),
            "settings.json is not an object");
  EXPECT_EQ(value("get_autocue_settings"), (json{{"enabled", false}, {"thresholdDb", -40.0}}));
}

TEST_F(PlayoutCommands, SupportedAudioByTheEndingOfTheName) {
  // The case of the ending is ignored and only the last one counts, so "a.wav.txt" fails.
  // "/a/.mp3" is a name that begins with a dot, not an ending. The test creates none of these
  // files: the name alone decides.
  const std::pair<std::string, bool> cases[] = {
      {"/a/JINGLE.MP3", true}, {"/x/a.M4a", true}, {"b.flac", true},  {"/a/a.mp4", false},
      {"a.wav.txt", false},    {"noextension", false}, {"/a/.mp3", false}, {"c:\\a\\b.Ogg", true},
  };
  for (const auto& [path, supported] : cases) {
    EXPECT_EQ(value("is_supported_audio", {{"path", path}}), supported) << path;
  }
}

}  // namespace
}  // namespace keltro::app
