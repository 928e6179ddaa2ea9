#pragma once
// Hand-over of a second start's command line to the running instance, over a
// Unix stream socket "{identifier}-sic.sock" in the runtime folder.
//
// Record on the socket: the tag 1542 and the payload length, each as four
// bytes little-endian, then the payload: the working folder, "|", the
// arguments (the program's path first) joined by "|", and one zero byte,
// in UTF-8.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/result.h"
#include "core/settings/file_io.h"

namespace keltro::shell {

inline constexpr std::uint32_t kHandoverTag = 1542;
// Largest payload the running instance reads; a longer record is dropped.
inline constexpr std::size_t kHandoverMaxPayload = 256 * 1024;
inline constexpr std::chrono::milliseconds kHandoverSendTimeout{3000};
inline constexpr std::chrono::milliseconds kHandoverReadTimeout{3000};

std::filesystem::path handover_socket_path(const std::filesystem::path& runtime_dir,
                                           std::string_view identifier);

// The payload text for a working folder and the arguments; invalid UTF-8 is
// replaced by U+FFFD.
std::string handover_payload(std::string_view working_folder, std::span<const std::string> args);

// The payload of this process: its working folder (empty when unreadable)
// and its arguments.
std::string own_handover_payload(int argc, char** argv);

// The whole record (header and payload).
std::string handover_record(std::string_view payload);

// Connects to the running instance; no value when no instance listens there.
std::optional<core::UniqueFd> connect_to_running_instance(const std::filesystem::path& socket);

// Sends the record on a connected socket with the 3 s send time-out; failures
// are ignored, as the caller ends in any case.
void send_handover(int fd, std::string_view record);

// Listens on the socket path (a stale socket file is replaced), non-blocking
// and closed on exec; the socket is private to the user.
core::Result<core::UniqueFd> listen_for_handover(const std::filesystem::path& socket);

// Whether the peer of an accepted connection runs as this user.
bool peer_is_same_user(int fd);

// Reads a record from an accepted connection byte by byte as it arrives.
class HandoverReader {
 public:
  enum class State { more, done, refused };
  // Feeds received bytes; once done, `payload()` holds the payload.
  State feed(std::string_view bytes);
  // The payload's texts: the working folder first, then the arguments.
  std::vector<std::string> fields() const;
  const std::string& payload() const { return payload_; }

 private:
  std::string buffer_;
  std::string payload_;
  State state_ = State::more;
};

}  // namespace keltro::shell
