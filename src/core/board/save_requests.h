#pragma once
// The save-request channel between the board session and the library saver:
// an unbounded multi-producer channel of empty messages ("the board changed,
// write library.json"). Posting never blocks for long and never loses a
// request. The channel also carries a bounded flush for the end of the run:
// the caller waits until every posted request has been written (or tried).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace keltro::core {

namespace detail {
struct SaveRequestState;
}

class SaveRequestSender {
 public:
  SaveRequestSender(const SaveRequestSender& other);
  SaveRequestSender& operator=(const SaveRequestSender& other) = delete;
  SaveRequestSender(SaveRequestSender&& other) noexcept = default;
  SaveRequestSender& operator=(SaveRequestSender&&) = delete;
  ~SaveRequestSender();

  // Posts one request; ignored once the channel is closed.
  void post() const;

  // Waits until no request is pending and no save is in progress, asking the
  // receiver to skip its quiet period; at most `timeout`. True when
  // everything posted before the call was handled.
  bool flush(std::chrono::milliseconds timeout) const;

  // Closes the channel for every sender and the receiver.
  void close() const;

 private:
  friend std::pair<SaveRequestSender, class SaveRequestReceiver> save_request_channel();
  explicit SaveRequestSender(std::shared_ptr<detail::SaveRequestState> state);
  std::shared_ptr<detail::SaveRequestState> state_;
};

class SaveRequestReceiver {
 public:
  enum class Wait { message, timeout, flush, closed };

  SaveRequestReceiver(SaveRequestReceiver&&) noexcept = default;
  SaveRequestReceiver& operator=(SaveRequestReceiver&&) noexcept = default;
  SaveRequestReceiver(const SaveRequestReceiver&) = delete;
  SaveRequestReceiver& operator=(const SaveRequestReceiver&) = delete;
  ~SaveRequestReceiver();

  // Waits without a deadline for a request and consumes every pending one;
  // false when the channel is closed and empty. From then on a save counts
  // as in progress until finish_save().
  bool receive();
  // Waits for a further request until the deadline and consumes every
  // pending one (message), or tells why it stopped waiting: the deadline
  // passed (timeout), a flush asks to save now (flush), or the channel closed.
  Wait receive_until(std::chrono::steady_clock::time_point deadline);
  // The save that receive() began has ended (written, failed or skipped).
  void finish_save();
  // Consumes the pending requests without starting a save; answers how many
  // there were.
  std::uint64_t drain();

  // Closes the channel: posts are ignored and receive() answers false once
  // the pending requests are consumed. Closing also happens when every
  // sender is gone.
  void close();

 private:
  friend std::pair<SaveRequestSender, SaveRequestReceiver> save_request_channel();
  explicit SaveRequestReceiver(std::shared_ptr<detail::SaveRequestState> state);
  std::shared_ptr<detail::SaveRequestState> state_;
};

std::pair<SaveRequestSender, SaveRequestReceiver> save_request_channel();

}  // namespace keltro::core
