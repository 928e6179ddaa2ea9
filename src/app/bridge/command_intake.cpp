#include "app/bridge/command_intake.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

namespace keltro::app {

bool starts_ahead_of_reads(std::string_view command) {
  static constexpr std::array<std::string_view, 5> kLive = {"cart_play", "cart_stop", "cart_fade", "cart_stop_all",
                                                           "set_list_volume"};
  for (std::string_view live : kLive) {
    if (command == live) return true;
  }
  return false;
}

struct CommandIntake::State : std::enable_shared_from_this<CommandIntake::State> {
  PostToLoop post_to_loop;
  PostLater post_later;
  PostBulk post_bulk;

  // Held across every hand-back to the loop from a read job, so that once
  // the intake is closed no job is inside post_to_loop and none enters it.
  std::mutex posting;
  bool closed = false;

  // From a read job: hands the job to the loop unless the intake is closed
  // (then the loop may be gone, and nothing is left to answer to).
  void post_read(LoopJob job) {
    std::lock_guard lock(posting);
    if (closed) return;
    post_to_loop(std::move(job));
  }

  // Event-loop thread only: the calls that keep their place behind a text
  // still being read, in arrival order (the first is always one being read
  // or read and not started yet).
  struct Waiting {
    std::uint64_t number = 0;
    bool read = false;
    Read call;
  };
  std::deque<Waiting> waiting;
  std::uint64_t next_number = 1;

  static void start(Read& call, std::string& names) {
    if (call.start) call.start();
    if (call.command.empty()) return;
    if (!names.empty()) names += '+';
    names += call.command;
  }

  // On the loop: the text of call `number` has been read.
  std::string read_done(std::uint64_t number, Read call) {
    std::string names;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->number != number) continue;
      if (starts_ahead_of_reads(call.command)) {
        waiting.erase(it);
        start(call, names);
      } else {
        it->read = true;
        it->call = std::move(call);
      }
      break;
    }
    while (!waiting.empty() && waiting.front().read) {
      Read next = std::move(waiting.front().call);
      waiting.pop_front();
      start(next, names);
    }
    return names;
  }

  // On the loop, a later turn: the first waiting call, once it is read.
  std::string start_next() {
    std::string names;
    if (!waiting.empty() && waiting.front().read) {
      Read next = std::move(waiting.front().call);
      waiting.pop_front();
      start(next, names);
    }
    return names;
  }

  // The read of one big text on the bulk pool. Destroyed unrun (the
  // pool takes no more work), it reads the text on the loop instead, so that
  // no call is lost and none behind it waits forever.
  class ReadJob {
   public:
    ReadJob(std::shared_ptr<State> state, std::uint64_t number, Reader read)
        : state_(std::move(state)), number_(number), read_(std::move(read)) {}
    ReadJob(ReadJob&& other) noexcept
        : state_(std::move(other.state_)), number_(other.number_), read_(std::move(other.read_)) {}
    ReadJob& operator=(ReadJob&&) = delete;
    ~ReadJob() {
      if (!state_) return;
      try {
        State& state = *state_;
        state.post_read([state = std::move(state_), number = number_, read = std::move(read_)]() mutable {
          return state->read_done(number, read_safely(read));
        });
      } catch (...) {
        // The loop is gone: nothing is left to answer to.
      }
    }
    void operator()() {
      auto state = std::move(state_);
      Read call = read_safely(read_);
      state->post_read([state, number = number_, call = std::move(call)]() mutable {
        return state->read_done(number, std::move(call));
      });
    }

   private:
    std::shared_ptr<State> state_;
    std::uint64_t number_ = 0;
    Reader read_;
  };

  static Read read_safely(Reader& read) {
    try {
      return read();
    } catch (...) {
      // A reader answers its own failures; one that throws has nothing to start.
      return {};
    }
  }
};

CommandIntake::CommandIntake(PostToLoop post_to_loop, PostLater post_later, PostBulk post_bulk)
    : state_(std::make_shared<State>()) {
  state_->post_to_loop = std::move(post_to_loop);
  state_->post_later = std::move(post_later);
  state_->post_bulk = std::move(post_bulk);
}

CommandIntake::~CommandIntake() { close(); }

void CommandIntake::close() {
  std::lock_guard lock(state_->posting);
  state_->closed = true;
}

std::string CommandIntake::arrive(std::size_t bytes, Reader read) {
  State& state = *state_;
  if (bytes <= kLoopReadLimit || !state.post_bulk) {
    Read call = State::read_safely(read);
    std::string names;
    if (starts_ahead_of_reads(call.command)) {
      State::start(call, names);
    } else {
      // One turn for each waiting call: each starts the first that is read
      // (a call still being read starts the ones behind it itself).
      state.waiting.push_back({state.next_number++, true, std::move(call)});
      state.post_later([state = state_] { return state->start_next(); });
    }
    return names;
  }
  const std::uint64_t number = state.next_number++;
  state.waiting.push_back({number, false, {}});
  state.post_bulk(State::ReadJob(state_, number, std::move(read)));
  return {};
}

}  // namespace keltro::app
