#pragma once
// Where a call's text is read before its command starts: small texts on the
// event-loop thread as they arrive, big ones (an 8 MiB library import) on
// the bulk pool, below the live path, so that a Stop sent behind a big text
// never waits for its parse, nor for the CPU it takes.
//
// Order. The commands of the live path (`cart_play`, `cart_stop`,
// `cart_fade`, `cart_stop_all` and `set_list_volume`) start as soon as their
// own text is read: they depend on no earlier call's arguments (a play names
// its file itself, a stop or fade its cart, a volume its list). Every other
// command keeps its place behind every earlier call that has not started:
// board edits, arming and the lock apply to the board in the order sent (each
// edit reads the board the one before it left), settings writes land in the
// order sent, and a read (`board_load`, a settings read) sees what an earlier
// call changed. Async commands keep the order the command table gives them:
// they start in the order above and then run and answer in any order.
//
// Such a command does not start on arrival but in a later turn of the loop
// (`post_later`), one command a turn, after the calls that have arrived by
// then: a Stop sent behind a burst of edits (each of which may hold the loop
// for milliseconds on a big board) goes ahead of the edits still waiting, as
// it goes ahead of a text still being read.
//
// Threads: arrive() runs on the event-loop thread; a big text is read on
// the bulk pool and the read call comes back through `post_to_loop`,
// where it starts, with the calls that waited behind it, in arrival order.
// No lock is held while a text is read or a command starts.
//
// End. A read job may still be running on the bulk pool when its loop's
// owner closes: close() (or the destructor) waits until no read job is
// handing its call back and makes later ones drop theirs, so the loop can
// go once it returns. The owner closes the intake before the loop.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace keltro::app {

// Texts longer than this are read on the bulk pool (an edit's or a
// play's text is a few hundred bytes; a parse of this size takes well under
// a millisecond).
inline constexpr std::size_t kLoopReadLimit = 64 * 1024;

// Whether a command starts ahead of earlier calls whose text is still being
// read (the live path, see above).
bool starts_ahead_of_reads(std::string_view command);

class CommandIntake {
 public:
  // What reading a call's text gives: the command's name (empty for a text
  // that is no command call, answered already or handled by its host) and
  // the step that starts it on the event-loop thread.
  struct Read {
    std::string command;
    std::move_only_function<void()> start;
  };
  using Reader = std::move_only_function<Read()>;
  // A job for the event-loop thread; it answers the names of the commands
  // it started ("" when none), for the host's timing of the loop.
  using LoopJob = std::move_only_function<std::string()>;
  using PostToLoop = std::function<void(LoopJob job)>;
  // Runs a job on the event-loop thread after the calls that have arrived
  // by then (where the loop gives arrivals a priority, below it).
  using PostLater = std::function<void(LoopJob job)>;
  // Hands a job to the bulk pool; false when the pool takes no more work
  // (the job is destroyed unrun).
  using PostBulk = std::function<bool(std::move_only_function<void()> job)>;

  CommandIntake(PostToLoop post_to_loop, PostLater post_later, PostBulk post_bulk);
  ~CommandIntake();  // close()
  CommandIntake(const CommandIntake&) = delete;
  CommandIntake& operator=(const CommandIntake&) = delete;

  // From then on no read job calls `post_to_loop`; waits for one doing so.
  // Any thread but a read job's.
  void close();

  // On the event-loop thread: a call's text of `bytes` bytes arrived.
  // Answers the names of the commands started here ("" when none).
  std::string arrive(std::size_t bytes, Reader read);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace keltro::app
