// Remote play, stop and select of the armed card of a list, for both remote
// channels.

#include "core/board/board_store.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/named_thread.h"
#include "remote/hub/control_hub.h"

namespace keltro::remote {
// The source passed on only changes the wording of log lines; play_stop and select_row treat both
// channels alike. A select without a row goes on as row 0.
void ControlHub::on_udp_command(const UdpCommand& command) {
  if (command.row) {
    core::logger(core::log_target::playout_control).info("udp: {} list={} row={}", command_word(command.kind), command.list, *command.row);
  } else {
    core::logger(core::log_target::playout_control).info("udp: {} list={}", command_word(command.kind), command.list);
  }
  switch (command.kind) {
    case UdpCommandKind::select: select_row(command.list, command.row.value_or(0), RemoteSource::udp); break;
    case UdpCommandKind::play: play_stop(command.list, true, RemoteSource::udp); break;
    case UdpCommandKind::stop: play_stop(command.list, false, RemoteSource::udp); break;
  }
}

// A level is only queued here and applied later by the level thread, while stop and select act
// during this call and play hands the start to a thread of its own.
void ControlHub::on_fader_command(std::uint32_t n, const FaderCommand& command) {
  if (const auto* on = std::get_if<FaderOn>(&command)) {
    play_stop(n, on->on, RemoteSource::control_api);
  } else if (const auto* select = std::get_if<FaderSelect>(&command)) {
    select_row(n, select->row, RemoteSource::control_api);
  } else if (const auto* level = std::get_if<FaderLevel>(&command)) {
    queue_level(n, level->gain);
  }
}

// How long a recorded start still counts: under 60 s while it is not through, under 500 ms from
// the moment it is. A start recorded at 0 s and through at 2 s therefore counts until 2.5 s.
bool ControlHub::is_recent(const RemoteStart& start, std::chrono::steady_clock::time_point now) const {
  auto age = now - start.at;
  return start.started ? age < std::chrono::milliseconds(500) : age < std::chrono::seconds(60);
}

void ControlHub::play_stop(std::uint32_t n, bool on, RemoteSource source) {
  auto context = wiring();
  auto lookup = core::play_lookup(*session_, n);
  if (!lookup || std::holds_alternative<core::NoSuchList>(*lookup)) {
    core::logger(core::log_target::playout_control).warn("{}: {} {} names no list", source_text(source), unit_word(source), n);
    return;
  }
  if (std::holds_alternative<core::NoArmedCard>(*lookup)) {
    core::logger(core::log_target::playout_control).warn("{}: list {} has no carts to {}", source_text(source), n, on ? "play" : "stop");
    return;
  }
  if (!context) return;  // not wired: nothing to play on
  // std::get throws for any other alternative, so the two tests above have to come first.
  const auto& card = std::get<core::Card>(*lookup);
  if (on) {
    play(card, n, source, *context);
  } else {
    stop(card, source, *context);
  }
}

// The record in remote_starts_ is made before the worker thread exists and is settled by
// cart_worker or report_start_failure; repeated commands that find it meanwhile are ignored.
void ControlHub::play(const core::Card& card, std::uint32_t n, RemoteSource source, const HubWiring& context) {
  if (card.exists == false) {
    core::logger(core::log_target::playout_control).warn("{}: the armed cart in list {} references a missing file", source_text(source), n);
    return;
  }
  if (card.filePath.empty()) {
    core::logger(core::log_target::playout_control).warn("{}: cart {} has no file", source_text(source), card.id);
    return;
  }
  {
    // Looking for a recent start and recording the new one happen under one lock, so two commands
    // for the same card cannot both pass the test.
    auto starts = remote_starts_.lock();
    if (starts) {
      auto now = clock_->steady_now();
      auto& entries = (*starts)->starts;
      auto found = entries.find(card.id);
      if ((found != entries.end() && is_recent(found->second, now)) || context.playout->is_cart_starting(card.id)) {
        return;
      }
      // Recorded as not yet through. A stop request left over for the card is dropped as well, or
      // the worker would stop the new start.
      entries[card.id] = RemoteStart{now, false};
      (*starts)->stop_after_start.erase(card.id);
    }
  }
  // Sent ahead of the thread, so that a failure, which sends the same event with its error text,
  // comes after it.
  playout::send_event(context.playout_sink, playout::RemotePlay{card.id, std::nullopt});
  // The thread shares ownership of the hub and the wiring and has its own copy of the card, so
  // none of them depends on the caller's lifetime.
  auto started = core::start_detached("remote-play", core::log_target::playout_control,
                                      [hub = shared_from_this(), wiring = wiring(), card, source] {
                                        cart_worker(hub, wiring, card, source);
                                      });
  // Takes the path of a failed play, which also removes the record; left in place, it would block
  // the card for up to 60 s.
  if (!started) report_start_failure(card.id, fmt::format("no thread to play from: {}", started.error()), source);
}

void ControlHub::stop(const core::Card& card, RemoteSource source, const HubWiring& context) {
  bool on_air = false;
  if (auto live = live_carts_.lock()) on_air = (*live)->contains(card.id);
  bool starting = false;
  if (auto starts = remote_starts_.lock()) {
    auto found = (*starts)->starts.find(card.id);
    // Only a start that is not through yet needs the second stop. One through for under 500 ms
    // counts as on air below even if live_carts_ does not list it.
    starting = found != (*starts)->starts.end() && !found->second.started &&
               is_recent(found->second, clock_->steady_now());
    on_air = on_air || (found != (*starts)->starts.end() && is_recent(found->second, clock_->steady_now()));
    // A start still opening the list's device is not on any engine yet, so
    // the stop below cannot reach it: it is stopped again once it is through.
    if (starting) (*starts)->stop_after_start.insert(card.id);
  }
  // The playout is asked last, and only when neither table shows the card as on air.
  if (!on_air) on_air = context.playout->is_cart_busy(card.id);
  if (!on_air) return;
  if (auto stopped = context.playout->cart_stop(card.id, context.playout_sink); !stopped) {
    core::logger(core::log_target::playout_control).warn("{}: stop failed: {}", source_text(source), stopped.error());
  }
}

void ControlHub::cart_worker(std::shared_ptr<ControlHub> hub, std::shared_ptr<const HubWiring> wiring, core::Card card,
                             RemoteSource source) {
  auto played =
      wiring->playout->cart_play(card.id, card.column, card.filePath, card.durationMs, wiring->playout_sink);
  if (!played) {
    hub->report_start_failure(card.id, played.error(), source);
    return;
  }
  bool stop_again = false;
  // Marking the start as through and taking the stop request are one step under the lock: a stop
  // before it has left its request in the set, a stop after it sees started and leaves none.
  if (auto starts = hub->remote_starts_.lock()) {
    auto found = (*starts)->starts.find(card.id);
    if (found != (*starts)->starts.end()) found->second = RemoteStart{hub->clock_->steady_now(), true};
    stop_again = (*starts)->stop_after_start.erase(card.id) > 0;
  }
  if (stop_again) {
    if (auto stopped = wiring->playout->cart_stop(card.id, wiring->playout_sink); !stopped) {
      core::logger(core::log_target::playout_control).warn("{}: stop failed: {}", source_text(source), stopped.error());
    }
  }
}

// The record goes first, so the next play of this card is not taken for a repeat. Without wiring
// the failure is only logged: no event is sent and the selection is not advanced.
void ControlHub::report_start_failure(const std::string& cart_id, const std::string& error, RemoteSource source) {
  if (auto starts = remote_starts_.lock()) {
    (*starts)->starts.erase(cart_id);
    (*starts)->stop_after_start.erase(cart_id);
  }
  core::logger(core::log_target::playout_control).warn("{}: cart {} could not start: {}", source_text(source), cart_id, error);
  auto context = wiring();
  if (!context) return;
  playout::send_event(context->playout_sink, playout::RemotePlay{cart_id, error});
  if (auto advanced = session_->advance_selection(cart_id, context->board_sink); !advanced) {
    core::logger(core::log_target::playout_control).warn("{}: could not advance after {}: {}", source_text(source), cart_id, advanced.error());
  }
}

void ControlHub::select_row(std::uint32_t n, std::uint64_t row, RemoteSource source) {
  auto lookup = core::select_lookup(*session_, n, row);
  if (!lookup || !*lookup) {
    core::logger(core::log_target::playout_control).warn("{}: {} {} names no list", source_text(source), unit_word(source), n);
    return;
  }
  const auto& found = **lookup;
  if (!found.card) {
    core::logger(core::log_target::playout_control).warn("{}: {} {}, row {} is out of range", source_text(source), unit_word(source), n, row);
    return;
  }
  if (found.card->exists == false) {
    core::logger(core::log_target::playout_control).warn("{}: {} {}, row {} references a missing file", source_text(source), unit_word(source), n, row);
    return;
  }
  auto context = wiring();
  // Without wiring the card is still armed, only with a null sink, whereas play_stop gives up in
  // that case.
  core::BoardEventSink sink = context ? context->board_sink : nullptr;
  auto armed = session_->arm_selection(found.column_id, found.card->id, false, sink);
  if (!armed) {
    core::logger(core::log_target::playout_control).warn("{}: select failed: {}", source_text(source), armed.error());
  } else if (!armed->ok) {
    core::logger(core::log_target::playout_control).warn("{}: select refused — a cart in list {} is playing", source_text(source), n);
  }
}

}  // namespace keltro::remote
