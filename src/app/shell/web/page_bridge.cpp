/*
 * Builds both directions of the exchange between shell and page: it makes and checks the secret,
 * ticket and load id of incoming calls, and writes outgoing events and answers as one JSON array.
 * add_outbound drives the outgoing side: it drops older boards, finds each answer's waiting call
 * and picks the shortest form that PageDelivery can write. The card runs last sent are kept in a
 * PageBoardSent that the caller holds from one delivery to the next, so the order in which items
 * are added decides which indices are valid.
 */
#include "app/shell/web/page_bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "app/shell/web/bridge_script_text.h"

namespace keltro::shell {

std::string new_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may be interrupted or fill only part of the buffer, so the loop asks for the rest
    // until all 32 bytes are there. Any other failure throws: no partly filled secret is returned.
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("getrandom failed");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // The high half of the byte comes first: 0xa3 gives "a3".
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string bridge_script(std::string_view secret) {
  static constexpr std::string_view kMarker = "__KELTRO_BRIDGE_SECRET__";
  std::string script(kBridgeScriptText);
  // Only the first marker is replaced, and a script without one is returned unchanged. The secret
  // is put in unescaped, which holds for the hexadecimal digits of new_bridge_secret.
  if (auto at = script.find(kMarker); at != std::string::npos) {
    script.replace(at, kMarker.size(), secret);
  }
  return script;
}

bool page_secret_matches(std::string_view secret, std::string_view given_secret) {
  unsigned char difference = given_secret.size() == secret.size() ? 0 : 1;
  // The loop runs over the whole secret and gathers differences instead of stopping at the first.
  // A shorter given text is read as zeros past its end, and a longer one has already set the
  // difference by its size.
  for (std::size_t i = 0; i < secret.size(); ++i) {
    unsigned char given = i < given_secret.size() ? static_cast<unsigned char>(given_secret[i]) : 0;
    difference |= static_cast<unsigned char>(given ^ static_cast<unsigned char>(secret[i]));
  }
  return difference == 0;
}

std::optional<std::uint64_t> page_ticket(double number) {
  constexpr double kLargest = 9007199254740992.0;  // 2^53
  // The range is tested on the double, before the cast, because casting NaN or a value out of
  // range is undefined. So 7.0 gives 7, while 0, 2.5 and NaN give nothing.
  if (!std::isfinite(number) || number < 1 || number > kLargest || std::floor(number) != number) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

bool page_load_valid(std::string_view load) {
  return load.size() == 32 && load.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

core::Result<app::ParsedJson> read_page_args(std::string_view args_json, std::string_view page_error) {
  if (!page_error.empty()) return core::fail(std::string(page_error));
  return app::parse_json_strict(args_json);
}

PageDelivery::PageDelivery() { items_.begin_array(); }

std::size_t PageDelivery::add_event(std::string_view name, std::string_view payload_json) {
  items_.begin_array().string(name).raw(payload_json).end_array();
  empty_ = false;
  // The index counts answers as well as events, since it is a position in the whole array: a board
  // added after two answers has index 2.
  return count_++;
}

std::size_t PageDelivery::add_event(std::string_view name, const core::SharedText& payload_json) {
  items_.begin_array().string(name).raw(payload_json).end_array();
  empty_ = false;
  return count_++;
}

void PageDelivery::add_answer(std::uint64_t ticket, std::string_view load, bool ok,
                              std::string_view value_json) {
  items_.begin_array().unsigned_integer(ticket).boolean(ok).raw(value_json).string(load).end_array();
  empty_ = false;
  ++count_;
}

void PageDelivery::add_answer(std::uint64_t ticket, std::string_view load, bool ok,
                              const core::SharedText& value_json) {
  items_.begin_array().unsigned_integer(ticket).boolean(ok).raw(value_json).string(load).end_array();
  empty_ = false;
  ++count_;
}

namespace {

void write_runs(core::JsonWriter& out, const std::vector<PageDelivery::Run>& runs) {
  out.begin_array();
  for (const PageDelivery::Run& run : runs) {
    // A run without text is written as its number, the others as an array of cards. An unchanged
    // run 0 followed by a new one of two cards gives [0,[{...},{...}]].
    if (run.text == nullptr) {
      out.unsigned_integer(run.index);
    } else {
      out.begin_array().raw(*run.text).end_array();
    }
  }
  out.end_array();
}

}  // namespace

std::size_t PageDelivery::add_board_runs(std::string_view head_json, const std::vector<Run>& runs,
                                         std::string_view load) {
  items_.begin_array().string("board").raw(head_json);
  write_runs(items_, runs);
  items_.string(load).end_array();
  empty_ = false;
  return count_++;
}

void PageDelivery::add_answer_runs(std::uint64_t ticket, std::string_view load, bool ok,
                                   std::string_view value_json, std::string_view member,
                                   std::string_view head_json, const std::vector<Run>& runs) {
  items_.begin_array().unsigned_integer(ticket).boolean(ok).raw(value_json).string(load);
  items_.begin_array().string(member).raw(head_json);
  write_runs(items_, runs);
  items_.end_array().end_array();
  empty_ = false;
  ++count_;
}

void PageDelivery::add_answer_sharing(std::uint64_t ticket, std::string_view load, bool ok,
                                      std::string_view value_json, std::string_view member,
                                      std::size_t event) {
  items_.begin_array().unsigned_integer(ticket).boolean(ok).raw(value_json).string(load);
  items_.begin_array().string(member).unsigned_integer(event).end_array().end_array();
  empty_ = false;
  ++count_;
}

std::string PageDelivery::take_items() {
  items_.end_array();
  std::string items = items_.take();
  // The new writer needs its array opened again, as in the constructor, before the next item is
  // added; the count restarts so that indices belong to one delivery.
  items_ = core::JsonWriter();
  items_.begin_array();
  empty_ = true;
  count_ = 0;
  return items;
}

namespace {

// The member that an answer's shared part is the value of, when the text
// before it is exactly {"member": (as the JSON writer writes a first key).
std::optional<std::string_view> shared_member(std::string_view before) {
  // Five characters are the shortest match, {"a": with a name of one letter. From {"board": the
  // cut takes off two characters at each end and leaves board.
  if (before.size() < 5 || !before.starts_with("{\"") || !before.ends_with("\":")) return std::nullopt;
  std::string_view member = before.substr(2, before.size() - 4);
  // A quote means that more than one key was matched, as in {"a":1,"b": and a backslash that the
  // name is escaped; neither can be used as a plain name.
  if (member.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  return member;
}

// A board's text as the board snapshot writes it: the object up to its
// cards' array, runs of card objects with "," between them, and "]}".
struct BoardPieces {
  std::string head;  // the object with an empty cards array
  std::vector<core::SharedText::Piece> runs;
};

std::optional<BoardPieces> board_pieces(const core::SharedText& text) {
  static constexpr std::string_view kCardsOpen = "\"cards\":[";
  const auto& pieces = text.pieces();
  // A board without cards has 2 pieces; one with n runs has 2n + 1, counting head, tail and the
  // commas between runs. So 3 and 5 pass, and 4 does not.
  if (pieces.size() < 2 || (pieces.size() != 2 && pieces.size() % 2 == 0)) return std::nullopt;
  if (!pieces.front() || !pieces.back() || *pieces.back() != "]}") return std::nullopt;
  if (!std::string_view(*pieces.front()).ends_with(kCardsOpen)) return std::nullopt;
  BoardPieces board;
  board.head = *pieces.front() + "]}";
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    if (!pieces[i] || pieces[i]->empty()) return std::nullopt;
    if (i % 2 == 0) {
      if (*pieces[i] != ",") return std::nullopt;
      continue;
    }
    board.runs.push_back(pieces[i]);
  }
  return board;
}

// The runs of a board for the page: those it was sent before by index, the
// others in full; they become what it was last sent.
std::vector<PageDelivery::Run> runs_for_page(std::vector<core::SharedText::Piece> runs, PageBoardSent& sent) {
  // Runs are matched by address, not by text. The earlier pieces are still held in `sent` here, so
  // an equal address is the same piece. After A, B, C, a board A, X, C goes as 0, the text of X,
  // 2.
  std::unordered_map<const std::string*, std::size_t> known;
  for (std::size_t k = 0; k < sent.runs.size(); ++k) known.emplace(sent.runs[k].get(), k);
  std::vector<PageDelivery::Run> out;
  out.reserve(runs.size());
  for (const auto& run : runs) {
    auto at = known.find(run.get());
    out.push_back(at != known.end() ? PageDelivery::Run{nullptr, at->second} : PageDelivery::Run{run.get(), 0});
  }
  sent.runs = std::move(runs);
  return out;
}

}  // namespace

void add_outbound(PageDelivery& delivery, std::vector<app::Outbound>& items,
                  const std::function<std::optional<PageCallOf>(std::uint64_t ticket)>& call_of,
                  PageBoardSent& sent) {
  // items.size() stands for no board event, as no index reaches it.
  std::size_t last_board = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == app::Outbound::Kind::event && items[i].name == "board") last_board = i;
  }
  std::optional<std::size_t> board_item;
  const core::SharedText* board_text = nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    app::Outbound& item = items[i];
    if (item.kind == app::Outbound::Kind::event) {
      if (item.name == "board" && i != last_board) continue;  // a newer board follows
      if (!item.shared) {
        delivery.add_event(item.name, item.json);
        continue;
      }
      if (item.name != "board") {
        delivery.add_event(item.name, item.shared);
        continue;
      }
      board_text = &item.shared;
      auto board = board_pieces(item.shared);
      if (!board) {
        board_item = delivery.add_event(item.name, item.shared);
        // This board went as one text, so the page has no numbered runs of it that a later index
        // could point to.
        sent.runs.clear();
        continue;
      }
      // The pieces stay alive in `items` until the delivery is written.
      auto runs = runs_for_page(board->runs, sent);
      board_item = delivery.add_board_runs(board->head, runs, sent.load);
      continue;
    }
    // Taking the call removes it, so this is asked once per answer.
    auto call = call_of(item.ticket);
    if (!call) continue;  // the page that asked is gone
    if (!item.shared) {
      delivery.add_answer(call->ticket, call->load, item.ok, item.json);
      continue;
    }
    auto member = shared_member(item.json);
    // Only a board event already added can be shared, so an answer that comes before it takes one
    // of the forms below. The text around the shared part is closed with null: {"board": becomes
    // {"board":null}.
    if (board_item && member && item.shared.pieces() == board_text->pieces()) {
      delivery.add_answer_sharing(call->ticket, call->load, item.ok, item.json + "null" + item.tail, *member,
                                  *board_item);
      continue;
    }
    // Run indices mean something only to the document whose load is in `sent`; a call from another
    // load gets the full value below.
    auto board = member && call->load == sent.load ? board_pieces(item.shared) : std::nullopt;
    if (board) {
      auto runs = runs_for_page(board->runs, sent);
      delivery.add_answer_runs(call->ticket, call->load, item.ok, item.json + "null" + item.tail, *member,
                               board->head, runs);
      continue;
    }
    delivery.add_answer(call->ticket, call->load, item.ok, item.pieces());
  }
}

}  // namespace keltro::shell
