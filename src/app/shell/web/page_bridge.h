#pragma once
// What the shell and the page say to each other, apart from the web view: the
// bridge script with its per-run secret, the check of a page message, and
// the batch of events and answers handed to the page.
//
// The page posts each call as {secret, ticket, load, cmd, args} (load: the
// id of the document that asks, new for each page load; args: JSON text;
// argsError in its place when the page could not write them) and is answered
// later, with the events, by one call per batch of the page's deliver
// function with the items as JSON text:
//   [["board", {...}], [7, true, {...}, "9f.."], [8, false, "error", "9f.."]]
// An item whose first element is a text is an event (name, payload); one
// whose first element is a number answers the call of that ticket (ticket,
// resolved, value or rejection, load). An answer whose value shares a
// member with an event of the same delivery (a board edit's answer and its
// "board" event carry the same board) may carry that member as null and, as a
// fifth element, [member, index of the event's item]: the bridge puts the
// event's payload in its place, so the page parses the text once. A
// "board" event may come in runs of cards: ["board", {columns, cards: []},
// runs, load], each run either the array of its cards or the index of a run
// of the board delivered before to that load, whose card objects the bridge
// takes again; an unchanged card is then neither sent nor parsed again. An
// answer's member may come the same way, [member, head, runs] as the fifth
// element (a loaded board), when no event of the delivery carries it. A
// document settles only answers that
// carry its own load, so a call that a reloaded page sent just before it went
// never settles a call of the page after it. Items are handled in order, so
// an event sent before an answer reaches the page first.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "app/bridge/outbound_channel.h"
#include "core/platform/json_writer.h"
#include "app/json/strict_parse.h"
#include "core/platform/result.h"

namespace keltro::shell {

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string new_bridge_secret();

// The bridge script with the secret in place.
std::string bridge_script(std::string_view secret);

// Whether a message carries the run's secret (compared in constant time).
bool page_secret_matches(std::string_view secret, std::string_view given_secret);

// The ticket a page gave its call: a whole number from 1 to 2^53.
std::optional<std::uint64_t> page_ticket(double number);

// Whether a call's load id has the bridge's form: 32 lower-case hexadecimal
// digits.
bool page_load_valid(std::string_view load);

// Reads a call's arguments, which arrive as JSON text (read strictly: depth
// limited, repeated keys noted), or as the page's reason why it could not
// write them (`page_error`, not empty then). What cannot be read is not
// refused here: it travels with the call, and the command's argument reader
// answers it in the one argument error form.
core::Result<app::ParsedJson> read_page_args(std::string_view args_json, std::string_view page_error);

// The events and answers of one delivery to the page, in order.
class PageDelivery {
 public:
  PageDelivery();
  // Each answers the index of its item in the delivery.
  std::size_t add_event(std::string_view name, std::string_view payload_json);
  std::size_t add_event(std::string_view name, const core::SharedText& payload_json);
  // `value_json`: the answer's value, or its rejection as JSON text; `load`:
  // the load id the call came with.
  void add_answer(std::uint64_t ticket, std::string_view load, bool ok, std::string_view value_json);
  void add_answer(std::uint64_t ticket, std::string_view load, bool ok, const core::SharedText& value_json);
  // An answer whose member `member` is the payload of the event at `event`.
  // `value_json`: the value with null in that member's place.
  // A "board" event in runs (see above); `runs` holds, per run, its text
  // (comma-separated card objects) or the index of a run delivered before.
  struct Run {
    const std::string* text = nullptr;
    std::size_t index = 0;
  };
  std::size_t add_board_runs(std::string_view head_json, const std::vector<Run>& runs, std::string_view load);
  void add_answer_sharing(std::uint64_t ticket, std::string_view load, bool ok, std::string_view value_json,
                          std::string_view member, std::size_t event);
  // An answer whose member `member` is a board in runs.
  void add_answer_runs(std::uint64_t ticket, std::string_view load, bool ok, std::string_view value_json,
                       std::string_view member, std::string_view head_json, const std::vector<Run>& runs);
  bool empty() const { return empty_; }
  // The items as one JSON array text; the delivery is then empty.
  std::string take_items();

 private:
  core::JsonWriter items_;
  std::size_t count_ = 0;
  bool empty_ = true;
};

// The page's own ticket and load id of a call that waits for its answer.
struct PageCallOf {
  std::uint64_t ticket;
  std::string load;
};

// What the page was last sent of the board: the document (load id) that
// last called, and the card runs of the last board delivered since.
struct PageBoardSent {
  std::string load;
  std::vector<core::SharedText::Piece> runs;

  // A call from `call_load` arrived: a new document starts with nothing.
  void called_from(std::string_view call_load) {
    if (call_load == load) return;
    load = std::string(call_load);
    runs.clear();
  }
};

// Adds what the channel gave (in order) to a delivery. Every "board" event
// is the whole board, so of several only the last one goes, in runs: a run
// the page was sent before (`sent`, updated) goes as its index. An answer
// that carries the board of that event (the same shared text) refers to it
// instead of repeating its text. `call_of` answers the page's call for an
// answer's ticket (taking it: nothing when the page that asked is gone, and
// the answer is then left out). An answer whose board no event of the
// delivery carries goes in runs too, when it is for the document `sent`
// knows.
void add_outbound(PageDelivery& delivery, std::vector<app::Outbound>& items,
                  const std::function<std::optional<PageCallOf>(std::uint64_t ticket)>& call_of,
                  PageBoardSent& sent);

}  // namespace keltro::shell
