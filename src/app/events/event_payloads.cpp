/*
 * Turns board and playout events into the JSON text that goes out with them. Each public function
 * visits the event with a struct of overloads that writes into one local writer held by reference,
 * then takes the finished text out of that writer. A board snapshot returns earlier, because
 * board_text supplies its whole text.
 */
#include "app/events/event_payloads.h"

#include "app/json/board_records.h"
#include "core/platform/json_writer.h"

namespace keltro::app {

namespace {

void write_optional_text(core::JsonWriter& out, const std::optional<std::string>& text) {
  if (text) out.string(*text);
  else out.null();
}

// std::visit compiles only if every alternative of the event has a matching overload, so a new
// kind of board event must be given its payload here. The same holds for PlayoutPayload and
// playout events.
struct BoardPayload {
  core::JsonWriter& out;
  void operator()(const core::board_event::Locked& e) const { out.boolean(e.locked); }
  void operator()(const core::board_event::Board& e) const { out.raw(board_text(*e.snapshot)); }
  void operator()(const core::board_event::Selection& e) const { write_selection(out, e.selection); }
  void operator()(const core::board_event::LibrarySaveFailed& e) const { out.string(e.error); }
  void operator()(const core::board_event::LibraryRepaired&) const { out.null(); }
  void operator()(const core::board_event::LibrarySettings& e) const { write_library_settings(out, e.settings); }
  void operator()(const core::board_event::Ui& e) const { write_ui_settings(out, e.settings); }
};

struct PlayoutPayload {
  core::JsonWriter& out;
  void operator()(const playout::CartStatus& e) const {
    out.begin_object();
    out.key("cellId").string(e.cell_id);
    out.key("state").string(e.state);
    out.key("positionMs").unsigned_integer(e.position_ms);
    out.key("durationMs").unsigned_integer(e.duration_ms);
    out.key("levelL").number_f32(e.level_l);
    out.key("levelR").number_f32(e.level_r);
    out.end_object();
  }
  void operator()(const playout::PlayoutFallback& e) const {
    out.begin_object();
    out.key("listId").string(e.list_id);
    out.key("requested").string(e.requested);
    out.key("opened").string(e.opened);
    out.end_object();
  }
  // Written as a map: keys in sorted order.
  void operator()(const playout::Volume& e) const {
    out.begin_object();
    out.key("listId").string(e.list_id);
    out.key("seq").unsigned_integer(e.seq);
    // The gain goes out as a double, unlike the levels of a cart status: 0.1f widens to
    // 0.10000000149011612, while a level of 0.1f keeps its short 32-bit form.
    out.key("volume").number(static_cast<double>(e.volume));
    out.end_object();
  }
  void operator()(const playout::RemotePlay& e) const {
    out.begin_object();
    out.key("cellId").string(e.cell_id);
    out.key("error");
    // The key is written in either case, so an absent error reaches the page as null and not as a
    // missing field.
    write_optional_text(out, e.error);
    out.end_object();
  }
};

}  // namespace

std::string board_event_payload(const core::BoardEvent& event) {
  // The text the edit's answer shares.
  if (const auto* board = std::get_if<core::board_event::Board>(&event)) return board_text(*board->snapshot).flat();
  core::JsonWriter out;
  // A Board event has already returned above; its overload is still needed to make the visitor
  // complete.
  std::visit(BoardPayload{out}, event);
  return out.take();
}

std::string playout_event_payload(const playout::PlayoutEvent& event) {
  core::JsonWriter out;
  std::visit(PlayoutPayload{out}, event);
  return out.take();
}

}  // namespace keltro::app
