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
// resolved, value or rejection, load). A document settles only answers that
// carry its own load, so a call that a reloaded page sent just before it went
// never settles a call of the page after it. Items are handled in order, so
// an event sent before an answer reaches the page first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  void add_event(std::string_view name, std::string_view payload_json);
  void add_event(std::string_view name, const core::SharedText& payload_json);
  // `value_json`: the answer's value, or its rejection as JSON text; `load`:
  // the load id the call came with.
  void add_answer(std::uint64_t ticket, std::string_view load, bool ok, std::string_view value_json);
  void add_answer(std::uint64_t ticket, std::string_view load, bool ok, const core::SharedText& value_json);
  bool empty() const { return empty_; }
  // The items as one JSON array text; the delivery is then empty.
  std::string take_items();

 private:
  core::JsonWriter items_;
  bool empty_ = true;
};

}  // namespace keltro::shell
