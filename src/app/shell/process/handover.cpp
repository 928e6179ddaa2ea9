/*
 * Carries a second start's command line to the instance already running, over a Unix stream
 * socket. The sending side builds a payload, puts a header before it and writes the record to a
 * connected socket. The receiving side listens, checks which user the peer runs as and feeds
 * arriving bytes to a HandoverReader until it reports done or refused. Both sides must use the
 * same runtime folder and identifier, or they look at different socket paths. No reply is sent, so
 * the sender learns no more than that it could connect.
 */
#include "app/shell/process/handover.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/platform/unicode.h"

namespace keltro::shell {

namespace {

// Lowest byte first on any host: the tag 1542 is 0x0606 and becomes the bytes 06 06 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The caller must supply at least four bytes, as no length is checked here.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // Going through unsigned char stops a byte of 0x80 or more from being sign-extended and
    // setting the higher bits as well.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  // A path that exactly fills sun_path is refused too, because the copy below also writes the
  // terminating zero.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

std::filesystem::path handover_socket_path(const std::filesystem::path& runtime_dir,
                                           std::string_view identifier) {
  return runtime_dir / fmt::format("{}-sic.sock", identifier);
}

std::string handover_payload(std::string_view working_folder, std::span<const std::string> args) {
  std::string text = core::to_valid_utf8(working_folder);
  text += '|';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += '|';
    text += core::to_valid_utf8(args[i]);
  }
  // Added as a single char; a "\0" literal would count as an empty string and add nothing, and the
  // reader refuses a payload without this byte.
  text += '\0';
  return text;
}

std::string own_handover_payload(int argc, char** argv) {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  std::vector<std::string> args(argv, argv + argc);
  return handover_payload(error ? std::string() : folder.string(), args);
}

std::string handover_record(std::string_view payload) {
  std::string record;
  put_u32(record, kHandoverTag);
  put_u32(record, static_cast<std::uint32_t>(payload.size()));
  record += payload;
  return record;
}

std::optional<core::UniqueFd> connect_to_running_instance(const std::filesystem::path& socket) {
  auto address = socket_address(socket);
  if (!address) return std::nullopt;
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::nullopt;
  }
  return fd;
}

void send_handover(int fd, std::string_view record) {
  timeval limit{};
  limit.tv_sec = kHandoverSendTimeout.count() / 1000;
  // 3000 ms becomes 3 s and 0 µs; 2500 ms would become 2 s and 500000 µs. The limit holds for one
  // send call, not for the record as a whole.
  limit.tv_usec = (kHandoverSendTimeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  while (!record.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a SIGPIPE that would
    // end the process.
    ssize_t sent = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    // A stream socket may take just part of the record, so the loop goes on with the rest.
    record.remove_prefix(static_cast<std::size_t>(sent));
  }
}

core::Result<core::UniqueFd> listen_for_handover(const std::filesystem::path& socket) {
  auto address = socket_address(socket);
  if (!address) return core::fail("{}: path too long for a socket", socket.string());
  core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return core::fail("socket: {}", core::system_description(errno));
  // Only the guard's owner gets here, so a socket file left there is stale.
  struct stat info {};
  // bind fails on a path that exists. Anything other than a socket is left alone, and then bind
  // reports the error.
  if (::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(socket.c_str());
  // bind creates the socket file under the umask, so 077 removes group and other access from the
  // start. The umask belongs to the whole process and is put back straight after.
  mode_t previous = ::umask(077);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  int bind_error = errno;
  ::umask(previous);
  if (bound != 0) return core::fail("bind {}: {}", socket.string(), core::system_description(bind_error));
  if (::listen(fd.get(), 8) != 0) {
    return core::fail("listen {}: {}", socket.string(), core::system_description(errno));
  }
  return fd;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

HandoverReader::State HandoverReader::feed(std::string_view bytes) {
  // Done and refused are final: bytes fed afterwards are ignored.
  if (state_ != State::more) return state_;
  buffer_.append(bytes);
  if (buffer_.size() < 8) return state_;
  if (get_u32(buffer_) != kHandoverTag) return state_ = State::refused;
  std::size_t length = get_u32(std::string_view(buffer_).substr(4));
  // The length is judged as soon as the 8 header bytes are in, so an oversized record is refused
  // without buffering its payload.
  if (length == 0 || length > kHandoverMaxPayload) return state_ = State::refused;
  if (buffer_.size() < 8 + length) return state_;
  // With a length of 5 the record must be exactly 13 bytes and byte 12 must be zero; surplus bytes
  // in the buffer refuse it.
  if (buffer_.size() > 8 + length || buffer_[8 + length - 1] != '\0') return state_ = State::refused;
  payload_ = buffer_.substr(8, length);
  buffer_.clear();
  return state_ = State::done;
}

// Splits at each bar and keeps empty pieces: "/home|app|" plus the zero byte gives "/home", "app"
// and "". Before the reader is done the payload is empty and the result is one empty string.
std::vector<std::string> HandoverReader::fields() const {
  std::vector<std::string> out;
  std::string_view text(payload_);
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = text.find('|', start);
    out.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace keltro::shell
