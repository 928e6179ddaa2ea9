#include "app/host/command_host.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/bridge/dispatcher.h"
#include "app/setup/store_before_exit.h"
#include "core/platform/json_writer.h"
#include "app/json/strict_parse.h"
#include "audio/output/pulse_host.h"
#include "audio/testing/virtual_host.h"
#include "core/settings/data_dir.h"
#include "remote/api/control_api.h"

namespace keltro::host {

using nlohmann::json;

// The host side of the app handle: events into the ordered channel,
// dialogs answered from the queue that "dialog-answer" fills.
class CommandHost::Handle final : public app::AppHandle {
 public:
  Handle(std::shared_ptr<app::OutboundChannel> channel, std::function<void(int)> on_exit)
      : channel_(std::move(channel)), on_exit_(std::move(on_exit)) {}

  void emit(std::string_view name, std::string payload_json) override {
    channel_->push_event(std::string(name), std::move(payload_json));
  }
  void emit_shared(std::string_view name, core::SharedText payload_json) override {
    channel_->push_event_shared(std::string(name), std::move(payload_json));
  }
  bool install_webview_guard() override { return false; }
  core::Status show_main_window() override { return core::ok(); }
  void exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      if (exit_code_) return;
      exit_code_ = code;
    }
    if (on_exit_) on_exit_(code);
  }
  core::Result<app::DialogChoice> show_dialog(const app::DialogRequest&) override {
    std::lock_guard lock(mutex_);
    if (dialog_answers_.empty()) return app::DialogChoice{};
    app::DialogChoice choice = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return choice;
  }
  core::Status open_url(std::string_view) override { return core::ok(); }

  void queue_dialog_answer(app::DialogChoice choice) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(choice));
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  std::shared_ptr<app::OutboundChannel> channel_;
  std::function<void(int)> on_exit_;
  mutable std::mutex mutex_;
  std::deque<app::DialogChoice> dialog_answers_;
  std::optional<int> exit_code_;
};

namespace {

// Answers longer than this are written after the small ones taken with them.
constexpr std::size_t kBigAnswerBytes = 64 * 1024;

std::shared_ptr<audio::OutputHost> make_output_host(AudioKind kind) {
  if (kind == AudioKind::pulse) return std::make_shared<audio::PulseHost>();
  auto host = std::make_shared<audio::VirtualHost>(audio::VirtualClock::RealTime);
  host->add_device(audio::stereo_device("speakers", "Virtual Speakers"));
  host->set_default("speakers");
  return host;
}

}  // namespace

CommandHost::CommandHost(HostOptions options, std::function<void(std::string_view)> write_line)
    : CommandHost(std::move(options), [write_line = std::move(write_line), joined = std::string()](
                                          const LinePieces& pieces) mutable {
        if (pieces.size() == 1) return write_line(pieces.front());
        joined.clear();
        for (std::string_view piece : pieces) joined.append(piece);
        write_line(joined);
      }) {}

CommandHost::CommandHost(HostOptions options, std::function<void(const LinePieces&)> write_pieces)
    : write_pieces_(std::move(write_pieces)),
      output_host_(make_output_host(options.audio)),
      channel_(std::make_shared<app::OutboundChannel>([doorbell = doorbell_] { doorbell->ring(); })),
      handle_(std::make_shared<Handle>(channel_, std::move(options.on_exit))) {
  channel_->set_listening(true);
  context_ = std::make_shared<app::AppContext>();
  context_->app = handle_;
  context_->runtime = std::make_shared<app::Runtime>(options.limits);
  if (!options.on_loop_hold && options.loop_hold_events) {
    options.on_loop_hold = [channel = channel_](const LoopHold& hold) {
      const double ms = std::chrono::duration<double, std::milli>(hold.held).count();
      channel->push_event("loop-hold", fmt::format(R"({{"cmd":{},"ms":{:.1f}}})", core::json_quote(hold.command), ms));
    };
  }
  if (options.on_loop_hold) watch_ = std::make_unique<LoopWatch>(std::move(options.on_loop_hold), options.loop_hold_limit);
  writer_ = std::thread([this] { write_loop(); });
  loop_ = std::make_unique<EventLoop>();
  // The loop runs its jobs in order: a job posted later runs behind every
  // line that has arrived, as the intake asks of its later turns.
  auto to_loop = [this](app::CommandIntake::LoopJob job) {
    loop_->post([this, job = std::move(job)]() mutable { on_loop("(intake)", [&] { return job(); }); });
  };
  intake_ = std::make_unique<app::CommandIntake>(
      to_loop, to_loop,
      [runtime = context_->runtime](std::move_only_function<void()> job) {
        return runtime->post_bulk(std::move(job));
      });
  // The set-up step runs on the event-loop thread before any command.
  loop_->post([this] {
    // The set-up step reads the files and starts the threads of the whole
    // program once, before any command: it is held to a start-up's limit.
    auto setup = [this] { background_.emplace(app::setup_app(*context_, output_host_)); };
    if (watch_) {
      watch_->measure("setup_app", setup, LoopWatch::kBusyLimit);
    } else {
      setup();
    }
  });
  loop_->drain();
}

CommandHost::~CommandHost() {
  finish();
  // No read job on the bulk pool may be handing a call to the loop as it goes.
  intake_->close();
  loop_.reset();
  context_->runtime->shutdown();
  // The end of input is a clean end: what was answered is written first.
  app::store_before_exit(context_->states);
  if (background_) background_->stop();
  doorbell_->ring(/*close=*/true);
  writer_.join();
}

void CommandHost::submit(std::string line) {
  {
    std::lock_guard lock(pending_mutex_);
    ++submitted_;
  }
  // Timed from the line's arrival on the loop: its read (when it is read
  // there) and its dispatch count.
  loop_->post([this, line = std::move(line)]() mutable {
    const std::size_t bytes = line.size();
    on_loop("(text handed to the pool)", [&] {
      return intake_->arrive(bytes, [this, line = std::move(line)] { return read_line(line); });
    });
  });
}

void CommandHost::finish() {
  std::unique_lock lock(pending_mutex_);
  pending_done_.wait(lock, [&] { return handled_ == submitted_; });
}

void CommandHost::save_before_exit() {
  loop_->post([this] { app::store_before_exit(context_->states); });
  loop_->drain();
}

std::optional<int> CommandHost::exit_requested() const { return handle_->exit_code(); }

LoopHold CommandHost::longest_loop_hold() { return watch_ ? watch_->longest() : LoopHold{}; }

void CommandHost::on_loop(std::string_view unnamed, const std::function<std::string()>& dispatch) {
  if (watch_) return watch_->measure_named(unnamed, dispatch);
  dispatch();
}

std::uint64_t CommandHost::add_pending(std::string id_json) {
  std::lock_guard lock(pending_mutex_);
  const std::uint64_t ticket = next_ticket_++;
  pending_.emplace(ticket, std::move(id_json));
  return ticket;
}

app::CommandIntake::Read CommandHost::reply_now(std::string id_json, bool ok, std::string json_text) {
  channel_->push_reply(add_pending(std::move(id_json)), app::Reply{ok, std::move(json_text)});
  return {};
}

app::CommandIntake::Read CommandHost::read_line(const std::string& line) {
  auto parsed = app::parse_json_strict(line);
  if (!parsed) return reply_now("null", false, core::json_quote(parsed.error()));
  json& request = parsed->value;
  if (!request.is_object()) return reply_now("null", false, core::json_quote("a request is a JSON object"));
  auto id = request.find("id");
  if (id == request.end() || !(id->is_number() || id->is_string())) {
    return reply_now("null", false, core::json_quote("a request needs an \"id\" (a number or a string)"));
  }
  core::JsonWriter id_writer;
  id_writer.value(*id);
  std::string id_json = id_writer.take();

  if (request.contains("control")) {
    // Host-only lines run on the loop in their place, as commands do.
    return {"", [this, id_json = std::move(id_json), request = std::move(request)]() mutable {
              handle_control(std::move(id_json), request);
            }};
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return reply_now(std::move(id_json), false, core::json_quote("a request needs a \"cmd\" (a string)"));
  }
  json args = json::object();
  if (auto given = request.find("args"); given != request.end()) {
    if (!given->is_object()) {
      return reply_now(std::move(id_json), false, core::json_quote("\"args\" must be a JSON object"));
    }
    args = std::move(*given);
  }
  const std::uint64_t ticket = add_pending(std::move(id_json));
  std::string name = cmd->get<std::string>();
  app::Call call(name, std::move(args), app::OutboundChannel::reply_to(channel_, ticket),
                 app::repeated_keys_under(parsed->repeated, "/args"));
  call.take_shared_answers();
  return {std::move(name),
          [this, call = std::move(call)]() mutable { app::invoke_command(context_, std::move(call)); }};
}

void CommandHost::handle_control(std::string id_json, const json& request) {
  const json& control = request["control"];
  auto reply = [&](bool ok, std::string text) { reply_now(std::move(id_json), ok, std::move(text)); };
  const std::string name = control.is_string() ? control.get<std::string>() : "";
  if (name == "data-dir") {
    return reply(true, core::json_quote(core::data_dir().string()));
  }
  if (name == "remote-ports") {
    // The ports the UDP listener and the Control API server are bound to
    // (null when not running), for settings that ask for any free port (0).
    const auto& hub = context_->states.control;
    auto port_json = [](std::optional<std::uint16_t> port) {
      return port ? std::to_string(*port) : std::string("null");
    };
    return reply(true, fmt::format(R"({{"udp":{},"wsApi":{}}})", port_json(hub ? hub->udp_port() : std::nullopt),
                                   port_json(hub ? hub->api()->port() : std::nullopt)));
  }
  if (name == "remote-settled") {
    // Whether the hub has pushed every change and applied every remote
    // level so far, and the writes that store those levels have ended (done
    // or failed). The audio settings are written on the blocking pool, so
    // they are waited for there, never on the loop.
    const auto& hub = context_->states.control;
    if (!hub || !hub->settled()) return reply(true, "false");
    const auto& audio = context_->states.audio;
    if (!audio || !audio->playout) return reply(true, "true");
    const std::uint64_t ticket = add_pending(std::move(id_json));
    const bool posted = context_->runtime->post_blocking([channel = channel_, ticket, playout = audio->playout] {
      // A failed store counts as ended.
      (void)playout->audio_settings().flush(std::chrono::steady_clock::time_point::max());
      channel->push_reply(ticket, app::Reply{true, "true"});
    });
    if (!posted) channel_->push_reply(ticket, app::Reply{false, core::json_quote("the runtime takes no more work")});
    return;
  }
  if (name == "echo") {
    // An answer of "bytes" bytes (a JSON string), through the same writer
    // and pipes as a command's answer: the floor of a large answer's cost.
    const json bytes = request.value("bytes", json());
    const std::size_t size = bytes.is_number_unsigned() ? bytes.get<std::size_t>() : 2;
    std::string text(std::max<std::size_t>(size, 2), 'x');
    text.front() = '"';
    text.back() = '"';
    return reply(true, std::move(text));
  }
  if (name == "dialog-answer") {
    const json value = request.value("value", json());
    app::DialogChoice choice;
    if (value.is_array()) {
      for (const json& location : value) {
        if (location.is_string()) choice.push_back(location.get<std::string>());
      }
    } else if (value.is_string()) {
      choice.push_back(value.get<std::string>());
    }
    handle_->queue_dialog_answer(std::move(choice));
    return reply(true, "null");
  }
  return reply(false, core::json_quote(fmt::format("unknown control {}", control.dump())));
}

void CommandHost::write_loop() {
  std::string out;
  LinePieces pieces;
  auto write = [&](const app::Outbound& item) {
    out.clear();
    pieces.clear();
    if (item.kind == app::Outbound::Kind::event) {
      out.append(R"({"event":)").append(core::json_quote(item.name)).append(R"(,"payload":)");
    } else {
      std::string id_json;
      {
        std::lock_guard lock(pending_mutex_);
        auto it = pending_.find(item.ticket);
        if (it != pending_.end()) {
          id_json = std::move(it->second);
          pending_.erase(it);
        } else {
          id_json = "null";
        }
      }
      out.append(R"({"id":)").append(id_json);
      out.append(item.ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)");
    }
    if (!item.shared) {
      out.append(item.json).append("}");
      pieces.push_back(out);
    } else {
      // The board's text is handed on in its own pieces.
      out.append(item.json);
      pieces.push_back(out);
      for (const auto& piece : item.shared.pieces()) pieces.push_back(*piece);
      pieces.push_back(item.tail);
      pieces.push_back("}");
    }
    write_pieces_(pieces);
  };
  for (;;) {
    bool closed = false;
    {
      std::unique_lock lock(doorbell_->mutex);
      doorbell_->rung_cv.wait(lock, [&] { return doorbell_->rung || doorbell_->closed; });
      doorbell_->rung = false;
      closed = doorbell_->closed;
    }
    auto items = channel_->take_all();
    if (items.empty()) {
      if (closed) return;
      continue;
    }
    // A big answer (a whole board) is written after the rest of what was
    // taken with it: answers are matched by their id, so a small answer
    // taken behind it does not wait for its writing. Events keep their
    // order, and every answer still follows the events sent before it.
    std::uint64_t replies = 0;
    std::vector<const app::Outbound*> big_answers;
    for (const app::Outbound& item : items) {
      if (item.kind == app::Outbound::Kind::reply) {
        ++replies;
        if (item.size() > kBigAnswerBytes) {
          big_answers.push_back(&item);
          continue;
        }
      }
      write(item);
    }
    for (const app::Outbound* item : big_answers) write(*item);
    if (replies != 0) {
      std::lock_guard lock(pending_mutex_);
      handled_ += replies;
      pending_done_.notify_all();
    }
  }
}

}  // namespace keltro::host
