// The real window under a private Xvfb: shown by the page, raised by a second
// start, the guard's time-out, a missing display, the watchdog, closing with
// the window state, no browser menu, and the bridge seen from the page.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/desktop_seat.h"
#include "support/temp_dir.h"
#include "ws_test_client.h"

namespace keltro::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Starts the real program on a private display with a private home and judges it from outside: by
// its exit code, its output, the windows the X tools find and the files it leaves behind. The
// fixture supplies the display and home; a test starts a child, waits for its window or for a
// report from its page, then sends keys, clicks, signals or socket requests. Waiting for the
// window or report comes first, because input sent earlier could reach a program that is not
// ready.
constexpr const char* kIdentifier = "ch.pendrawick.quorvalen.keltro";

// Being a DesktopSeat as well as a fixture gives each test its own display and home, so a running
// instance or saved state from one test is not met by the next.
class ShellWindow : public ::testing::Test, public DesktopSeat {
 protected:
  explicit ShellWindow(bool window_manager = false) : DesktopSeat(window_manager) {}

  fs::path state_file() const { return home() / "config" / kIdentifier / ".window-state.json"; }

  // command_output runs its tools with this process's environment, so DISPLAY must name the
  // private display here too. The base class is built before this member, so display() can already
  // be used.
  ScopedEnv display_env_{"DISPLAY", display().name()};
  int core_fd_ = -1;
};

TEST_F(ShellWindow, ShownByThePageAndRaisedByASecondStart) {
  auto first = start(KELTRO_TEST_SHELL);
  unsigned long window = wait_for_window("Keltro");
  ASSERT_NE(window, 0u) << first->err();
  auto seen = report(*first);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["hashedInlineRan"], true) << "the page's own inline script is allowed";
  auto geometry = command_output({"xdotool", "getwindowgeometry", std::to_string(window)});
  // No state file was written beforehand, so this is the size of a first start.
  EXPECT_NE(geometry.value_or("").find("Geometry: 1280x800"), std::string::npos) << *geometry;

  // Hidden meanwhile; a second start hands over, ends with 0, and the first
  // instance shows its window again.
  command_output({"xdotool", "windowunmap", "--sync", std::to_string(window)});
  // Must be empty before the second start; otherwise the wait below could find a window that was
  // never hidden and prove nothing.
  ASSERT_TRUE(windows("Keltro").empty());
  auto second = start(KELTRO_TEST_SHELL, {"--second", "start"});
  EXPECT_EQ(second->wait(10s), 0) << second->err();
  EXPECT_NE(wait_for_window("Keltro", 10s), 0u);
  // A zero limit only polls: an empty answer means that the process has not ended.
  EXPECT_EQ(first->wait(0ms), std::nullopt) << "the first instance still runs";
}

TEST_F(ShellWindow, AGuardHeldWithoutAnInstanceEndsTheStartWith4After5s) {
  // The name must match the lock the program takes for this identifier. open creates the file but
  // not its folder, which has to exist already.
  auto lock = home() / "run" / (std::string(kIdentifier) + "-startup-guard.lock");
  core_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // An flock lock belongs to this open file, so the program's own attempt through a separate open
  // has to wait, just as it would for another process.
  ASSERT_EQ(::flock(core_fd_, LOCK_EX), 0);
  // Taken before the start, so the measured time covers the program's whole wait: ending after 5 s
  // passes, giving up after 3 s does not.
  auto began = std::chrono::steady_clock::now();
  auto child = start(KELTRO_TEST_SHELL);
  EXPECT_EQ(child->wait(15s), 4) << child->err();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_TRUE(windows("Keltro", false).empty());
  ::close(core_fd_);
}

// This runs the product itself instead of the test shell. The message is checked along with the
// code, so another failure that also ends with 101 does not pass.
TEST_F(ShellWindow, NoDisplayIsAFatalStartFailure) {
  auto child = start(KELTRO_PRODUCT, {}, false);
  EXPECT_EQ(child->wait(15s), 101);
  EXPECT_NE(child->err().find("cannot open the display"), std::string::npos) << child->err();
}

TEST_F(ShellWindow, TheWatchdogShowsItsMessageAndEndsWith5) {
  auto child = start(KELTRO_TEST_WATCHDOG, {"--watchdog-ms", "2000"});
  unsigned long box = wait_for_window("Quorvalen Keltro", 30s);
  ASSERT_NE(box, 0u) << child->err();
  // The text goes to standard error as well as into the box. The delay of 2000 ms given above
  // appears in it as 2 seconds.
  EXPECT_NE(child->err().find("Quorvalen Keltro could not bring up its window within 2 seconds "
                              "and will close.\n\nPlease start it again."),
            std::string::npos)
      << child->err();
  // The box's title also contains "Keltro", so this relies on the lookup matching whole titles.
  EXPECT_TRUE(windows("Keltro").empty()) << "the main window stays hidden";
  EXPECT_EQ(child->wait(300ms), std::nullopt) << "the box waits for the user";
  // No window manager runs here to hand out the focus, so the box is given it explicitly before
  // Return is sent.
  command_output({"xdotool", "windowfocus", "--sync", std::to_string(box)});
  command_output({"xdotool", "key", "--clearmodifiers", "Return"});
  EXPECT_EQ(child->wait(10s), 5);
}

TEST_F(ShellWindow, TheProgramWindowOpensWithoutABrowserMenu) {
  auto child = start(KELTRO_TEST_SHELL);
  unsigned long window = wait_for_window("Keltro");
  ASSERT_NE(window, 0u) << child->err();
  ASSERT_TRUE(report(*child));
  // Lists the ids of all visible windows whatever their title, because a menu would be a window
  // with no known name. A failed search counts as an empty list.
  auto mapped = [&] {
    return command_output({"xdotool", "search", "--onlyvisible", "--name", ".*"}).value_or("");
  };
  std::string before = mapped();
  // A click lands wherever the pointer is, so it is first moved to a point inside the window.
  command_output({"xdotool", "mousemove", "--window", std::to_string(window), "300", "200"});
  command_output({"xdotool", "click", "3"});
  // A deliberate wait for nothing to happen: long enough for a menu to map.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(mapped(), before) << "a right click opened a window (a menu)";
  EXPECT_EQ(child->wait(0ms), std::nullopt);
}

TEST_F(ShellWindow, TheBridgeAnswersOnlyTheAppsPageAndKeepsEventsBeforeAnswers) {
  auto child = start(KELTRO_TEST_SHELL, {"--page", "/bridge.html"});
  auto seen = report(*child);
  ASSERT_TRUE(seen) << child->err();
  EXPECT_EQ((*seen)["bridgeFrozen"], true);
  EXPECT_EQ((*seen)["cspBlocksUnlistedInline"], true);
  EXPECT_EQ((*seen)["answer"], "done");
  // test_emit numbers its events from 0 in the order of the names, so a, b and c carry 0, 1 and 2.
  // All three must have reached the page by the time "done" does.
  EXPECT_EQ((*seen)["seenAtAnswer"], json::parse(R"([["a",0],["b",1],["c",2]])"))
      << "events come before the answer they precede; none before listen";
  EXPECT_EQ((*seen)["rejection"], "Command no_such_command not found");
  const json& bad = (*seen)["badArgs"];
  ASSERT_EQ(bad.size(), 3u) << bad;
  // The three bad arguments share this prefix; what follows tells a value that cannot be converted
  // from one nested too deeply and one that is missing.
  const std::string prefix = "invalid args `url` for command `open_url`: ";
  EXPECT_TRUE(bad[0].is_string() && bad[0].get<std::string>().starts_with(prefix + "TypeError: ")) << bad[0];
  EXPECT_EQ(bad[1], prefix + "nested more than 128 levels deep");
  EXPECT_EQ(bad[2], prefix + "command open_url missing required key url");
  // The frame's account is checked both ways: no sign of success may appear, and both refusals
  // must be there, so an empty account fails too.
  std::string frame = (*seen)["frame"];
  EXPECT_EQ(frame.find("accepted"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("reached"), std::string::npos) << frame;
  EXPECT_NE(frame.find("parent bridge blocked"), std::string::npos) << frame;
  EXPECT_NE(frame.find("no own bridge"), std::string::npos) << frame;
  // Calls to test_report are printed by the program itself, so this looks for a trace there as
  // well, whatever the page says.
  EXPECT_EQ(child->out().find("\"from\""), std::string::npos) << child->out();
  EXPECT_EQ((*seen)["stillOnPage"], "keltro://app/bridge.html");
  unsigned long window = wait_for_window("Keltro");
  ASSERT_NE(window, 0u);
  command_output({"xdotool", "mousemove", "--window", std::to_string(window), "100", "100"});
  command_output({"xdotool", "click", "1"});
  // The click takes effect at no known moment, so the file is polled for up to 5 s.
  ASSERT_TRUE(eventually([&] { return fs::exists(home() / "opened"); }, 5s));
  EXPECT_EQ(read_text(home() / "opened"), "https://example.invalid/opened\n");
}

TEST_F(ShellWindow, TheNativeDialogsAnswerWhatTheUserTypesOrNothing) {
  // Written before the start, so that the file is already there when the dialog lists its folder.
  write_text(home() / "library.json", R"({"columns":[],"cards":[]})");
  auto child = start(KELTRO_TEST_SHELL, {"--page", "/dialog.html", "--report-dialogs"});
  unsigned long window = wait_for_window("Keltro");
  ASSERT_NE(window, 0u) << child->err();

  unsigned long dialog = wait_for_dialog(*child, window);
  ASSERT_NE(dialog, 0u) << "no file dialog shown with its list loaded\n" << child->out();
  const std::string path = (home() / "library.json").string();
  xdotool({"key", "--clearmodifiers", "ctrl+l"});
  // Selects whatever the location entry already holds, so the typed path replaces it instead of
  // being added to it.
  xdotool({"key", "--clearmodifiers", "ctrl+a"});
  xdotool({"type", "--delay", "20", path});
  // Return once the entry shows the path and has looked its folder up
  // (its completions are of that folder, not of one typed before).
  ASSERT_TRUE(dialog_state(*child, [&](const json& state) {
    if (state["location"] != path || state["location_loaded"] != true) return false;
    const auto& offered = state["completions"];
    // A completion is the typed folder followed by a name in it, so the full path of library.json
    // is offered once that folder has been read.
    return std::find(offered.begin(), offered.end(), path) != offered.end();
  })) << "the typed path is not in the dialog's location entry\n" << child->out();
  xdotool({"key", "--clearmodifiers", "Return"});
  // The last argument picks the report by its position: 0 for the first dialog's answer, 1 below
  // for the second's.
  auto library = report(*child, 10s, 0);
  ASSERT_TRUE(library) << child->out() << child->err();
  EXPECT_EQ((*library)["library"]["value"],
            json({{"name", "library.json"}, {"text", R"({"columns":[],"cards":[]})"}}));

  // Passing the first dialog's id keeps that dialog from being taken for the second one.
  dialog = wait_for_dialog(*child, window, dialog);
  ASSERT_NE(dialog, 0u) << "no second file dialog shown with its list loaded\n" << child->out();
  xdotool({"key", "--clearmodifiers", "Escape"});
  auto audio = report(*child, 10s, 1);
  ASSERT_TRUE(audio) << child->err();
  // A cancelled choice of several files answers an empty array, not null.
  EXPECT_EQ((*audio)["audio"]["value"], json::array());
}

TEST_F(ShellWindow, ASignalRunsTheClosePathAndKeepsTheLastEdit) {
  auto child = start(KELTRO_TEST_SHELL, {"--page", "/edit.html"});
  auto seen = report(*child);
  ASSERT_TRUE(seen) << child->err();
  // The page has reported the rename, so the edit is made before the signal is sent.
  ASSERT_EQ((*seen)["renamed"], true);
  // Within the library saver's quiet period.
  ::kill(child->pid(), SIGTERM);
  // An exit code of 0 shows that the signal was handled; a process killed by SIGTERM would give
  // 128 + 15 = 143.
  EXPECT_EQ(child->wait(10s), 0) << child->err();
  const auto library = read_text(home() / "programdata" / "Pendrawick/Quorvalen/Keltro/library.json");
  EXPECT_NE(library.find((*seen)["name"].get<std::string>()), std::string::npos) << library;
  EXPECT_TRUE(fs::exists(state_file()));
}

TEST_F(ShellWindow, ASignalJustAfterARemoteLevelStoresTheLevelFirst) {
  // The Control API on a port that is free now.
  std::uint16_t port = 0;
  {
    // Binding with port 0 lets the system choose a free port, and getsockname tells which. The
    // socket is closed again so that the program can listen there.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    ::close(probe);
  }
  const fs::path folder = home() / "programdata" / "Pendrawick/Quorvalen/Keltro";
  write_text(folder / "settings.json",
             json{{"udp", {{"enabled", false}, {"port", 9251}}},
                  {"wsApi", {{"enabled", true}, {"port", port}, {"token", "secret"}}}}
                 .dump());
  auto child = start(KELTRO_TEST_SHELL, {"--page", "/level.html"});
  // The page's report is awaited before connecting; it also names the list whose level is looked
  // up in the settings below.
  auto seen = report(*child);
  ASSERT_TRUE(seen) << child->err();
  auto client = WsTestClient::connect("127.0.0.1", port);
  ASSERT_TRUE(client) << child->err();
  // The connection authenticates with the token from the settings before it sets anything.
  ASSERT_EQ(json::parse(client->request(R"({"method":"auth","token":"secret","msgID":"a"})").value_or("{}"))["success"],
            true);
  // Answered, applied, and in its quiet period before it is stored when
  // the signal comes.
  const auto set = client->request(R"({"method":"set","path":"/audio/mixers/0/faders/1/fader","payload":-12,"msgID":1})");
  ASSERT_EQ(json::parse(set.value_or("{}"))["success"], true);
  ::kill(child->pid(), SIGTERM);
  EXPECT_EQ(child->wait(10s), 0) << child->err();
  const json stored = json::parse(read_text(folder / "settings.json"))["audio"]["listVolumes"];
  const std::string list = (*seen)["list"];
  ASSERT_TRUE(stored.contains(list)) << stored;
  // The level is sent in decibels but stored as a linear factor: -12 dB is 10^(-12/20), about
  // 0.251, which the logarithm turns back into -12.
  EXPECT_NEAR(20.0 * std::log10(stored[list].get<double>()), -12.0, 1e-3);
  // A .tmp file left in the folder would mean that a save was cut short before its file took its
  // final name.
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// Runs the display with a window manager, which maximizing and a close request need; the plain
// fixture has none.
class ShellWindowManaged : public ShellWindow {
 protected:
  ShellWindowManaged() : ShellWindow(true) {}
};

TEST_F(ShellWindowManaged, ClosingEndsWith0AndTheStateComesBackMaximized) {
  fs::create_directories(state_file().parent_path());
  write_text(state_file(), R"({"main": {"width": 1400, "height": 860, "x": 20, "y": 30,
    "prev_x": 20, "prev_y": 30, "maximized": true, "visible": true, "decorated": true,
    "fullscreen": false}})");
  auto child = start(KELTRO_TEST_SHELL);
  unsigned long window = wait_for_window("Keltro");
  ASSERT_NE(window, 0u) << child->err();
  // The window manager sets this property some time after the window appears, so it is polled
  // instead of read once.
  EXPECT_TRUE(eventually([&] {
    return command_output({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"})
               .value_or("")
               .find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
  }, 10s, kDesktopLook));
  // Removed while the program runs, so the state read below can only have been written on closing.
  fs::remove(state_file());
  ASSERT_TRUE(request_window_close(display().name(), window));
  EXPECT_EQ(child->wait(10s), 0) << child->err();
  auto state = json::parse(read_text(state_file()));
  EXPECT_EQ(state["main"]["maximized"], true);
  // The size kept is the one from before maximizing, so 1400 by 860 comes back instead of the size
  // of the maximized window.
  EXPECT_EQ(state["main"]["width"], 1400);
  EXPECT_EQ(state["main"]["height"], 860);
}

}  // namespace
}  // namespace keltro::test
