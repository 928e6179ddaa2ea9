/*
 * Drives an AudioEngine on a virtual host where audio advances when a test asks for frames, so
 * positions and levels can be checked against exact numbers. A typical test writes a tone file,
 * starts an engine through the fixture, plays or pre-loads the file, renders, and then reads the
 * captured peak or a copy of the player taken under its lock. Order matters around status(), which
 * removes the finished carts it reports. Refills, underrun reports and the release of a stream are
 * awaited by polling. Engines started through the fixture share its host and preload budget, while
 * the budget test builds its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "audio/playback/engine.h"
#include "audio/testing/virtual_host.h"
#include "core/testing/log_capture.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace keltro::audio {
namespace {

using namespace std::chrono_literals;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Fixture members outlive the locals of a test body, so the host, the budget and the files are
// still there when a test's engines are destroyed.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    host->add_device(stereo_device("card", "Card"));
    host->add_device(stereo_device("other", "Other"));
    host->set_default("card");
  }

  // ASSERT macros need a void function, so a failed start is recorded with EXPECT and answered
  // with null. Passing nullopt asks for the host's default device instead of a named one.
  std::shared_ptr<AudioEngine> start(std::optional<std::string> id = "virtual:card",
                                     std::size_t max_players = 16) {
    auto engine = AudioEngine::start(host, std::move(id), max_players, budget);
    EXPECT_TRUE(engine) << engine.error();
    return engine ? *engine : nullptr;
  }

  // Writing to a name already used replaces the file under the same path; the preload tests rely
  // on this to tell old audio from new.
  std::string tone(const std::string& name, double amplitude, double seconds = 1.0,
                   std::uint32_t rate = 48000, double lead_silence = 0.0) {
    test::Tone t;
    t.sample_rate = rate;
    t.seconds = seconds;
    t.frequency = 1000;
    t.amplitude = amplitude;
    t.lead_silence = lead_silence;
    test::write_tone_wav(dir / name, t);
    return (dir / name).string();
  }

  // Renders `frames` on the card and answers the peak of what it played.
  float render_peak(std::size_t frames) {
    // Without the clear, the peak would include audio captured by earlier renders.
    host->clear_captured("card");
    host->render("card", frames);
    return test::peak(host->captured("card"));
  }

  // Returns a copy made while the lock is held, so a test can inspect it afterwards without
  // blocking the engine. An absent id throws from at().
  Player player(AudioEngine& engine, const std::string& id) {
    auto guard = engine.players()->lock();
    return (**guard).at(id);
  }

  std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>();
  // 1 GiB and 1000 open decoders are far more than these tests store, so entries go because a test
  // consumes or evicts them, not because the budget is full.
  std::shared_ptr<PreloadBudget> budget =
      std::make_shared<PreloadBudget>(PreloadLimits{std::size_t{1} << 30, 1000});
  test::TempDir dir;
};

TEST_F(Engine, StartReportsTheOpenedDeviceAndAnyFallback) {
  auto engine = start("virtual:other");
  EXPECT_EQ(engine->output().id, "virtual:other");
  EXPECT_EQ(engine->output().sample_rate, 48000u);
  EXPECT_EQ(engine->device_fallback(), std::nullopt);

  // An unknown id opens the default device, and the fallback pairs the id asked for with the name
  // of the device opened. Asking for the default with nullopt is not a fallback.
  auto fallback = start("virtual:unplugged");
  EXPECT_EQ(fallback->output().selection, DeviceSelection::Fallback);
  EXPECT_EQ(fallback->device_fallback(), (DeviceFallback{"virtual:unplugged", "Card"}));
  EXPECT_EQ(start(std::nullopt)->device_fallback(), std::nullopt);
}

TEST_F(Engine, StartFailures) {
  VirtualDeviceSpec f64;
  f64.id = "f64";
  f64.name = "F64 Card";
  f64.configs = {{2, 48000, 48000, SampleFormat::F64}};
  host->add_device(f64);
  // The format is refused before a stream is built, which the zero build count confirms.
  auto engine = AudioEngine::start(host, "virtual:f64", 16, budget);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "unsupported output sample format: F64");
  EXPECT_EQ(host->streams_built("f64"), 0u);

  // An exception while the stream is built must come back as an error from start() rather than
  // escape from the audio thread.
  host->throw_on_build(true);
  engine = AudioEngine::start(host, std::nullopt, 16, budget);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "audio thread exited before reporting status");
  host->throw_on_build(false);

  auto empty = std::make_shared<VirtualHost>();
  engine = AudioEngine::start(empty, std::nullopt, 16, budget);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "no default audio output device");
}

TEST_F(Engine, PlayRendersTheCartAndReportsItsEndOnce) {
  auto engine = start();
  const auto path = tone("a.wav", 0.5, 0.5);
  // After the path come the duration in ms, the seconds of audio to decode as the head, the
  // autocue flag and its threshold. This 0.5 s file fits whole in a 7 s head.
  auto played = engine->play("cart", path, 500, 7.0, false, -40.0f);
  ASSERT_TRUE(played) << played.error();
  EXPECT_TRUE(*played);
  EXPECT_TRUE(engine->is_loaded("cart"));

  // 4800 frames at 48 kHz are 100 ms, which is the elapsed time expected below; the level is 20 *
  // log10(0.5) = -6.02.
  EXPECT_NEAR(render_peak(4800), 0.5f, 0.001f);
  auto rows = engine->status();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "cart");
  EXPECT_EQ(rows[0].state, "playing");
  EXPECT_EQ(rows[0].elapsed_ms, 100u);
  EXPECT_EQ(rows[0].duration_ms, 500u);
  EXPECT_NEAR(rows[0].level_l, -6.02f, 0.05f);

  render_peak(48000);  // past the end
  // A finished cart stays loaded until status() has reported it as stopped once. That call removes
  // it, so the next one finds nothing.
  EXPECT_TRUE(engine->is_loaded("cart"));
  rows = engine->status();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "stopped");
  EXPECT_FALSE(engine->is_loaded("cart"));
  EXPECT_TRUE(engine->status().empty());
  EXPECT_EQ(render_peak(480), 0.0f);
}

TEST_F(Engine, PlayerLimitCountsUnreportedFinishedCartsAndReplacesSameId) {
  auto engine = start("virtual:card", 2);
  const auto shortp = tone("short.wav", 0.5, 0.01);
  const auto longp = tone("long.wav", 0.5, 2.0);
  ASSERT_TRUE(engine->play("one", shortp, 10, 7.0, false, 0));
  ASSERT_TRUE(engine->play("two", longp, 2000, 7.0, false, 0));
  // "one" is 480 frames long and ends within this render, but it keeps its slot because status()
  // has not reported it yet.
  render_peak(4800);  // "one" finishes
  auto refused = engine->play("three", longp, 2000, 7.0, false, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no player slot available");

  // The same id restarts from the beginning with a new generation.
  const auto before = player(*engine, "two").generation;
  // Both slots are taken here, yet replacing a cart under its own id needs no free one.
  ASSERT_TRUE(engine->play("two", longp, 2000, 7.0, false, 0));
  EXPECT_EQ(player(*engine, "two").position, 0u);
  EXPECT_GT(player(*engine, "two").generation, before);

  engine->status();  // reports and reaps "one"
  auto after_poll = engine->play("three", longp, 2000, 7.0, false, 0);
  ASSERT_TRUE(after_poll) << after_poll.error();
  EXPECT_TRUE(*after_poll);
}

TEST_F(Engine, StopDuringPreparationMakesPlayAnswerFalse) {
  auto engine = start();
  auto other = start("virtual:other");
  const auto path = tone("a.wav", 0.5);
  // Pre-loading gives the test a visible sign of progress: once the entry is gone from the cache,
  // play has begun and can only be waiting for the engine lock.
  ASSERT_TRUE(engine->preload(path, 7.0, false, 0));

  Result<bool> played = false;
  {
    auto held = engine->players()->lock();  // play waits at the engine lock
    std::thread play([&] { played = engine->play("cart", path, 1000, 7.0, false, 0); });
    // Failing waits go on, so that the threads end and the test fails.
    EXPECT_TRUE(test::eventually([&] { return engine->preloads()->size() == 0; }));  // entry consumed
    other->stop("x");  // another engine's stop changes nothing here
    // The stop names a different cart and still cancels the pending play, because the epoch
    // belongs to the engine and not to one cart.
    std::thread stop([&] { engine->stop("unrelated"); });
    // The epoch must move while the test still holds the lock; this shows that stop announces
    // itself before it waits for the lock.
    EXPECT_TRUE(test::eventually([&] { return engine->stop_epoch() != 0; }));
    // Released before the joins, since both threads need this lock to finish.
    held->release();
    play.join();
    stop.join();
  }
  ASSERT_TRUE(played) << played.error();
  // An overtaken play is not an error: it answers false and leaves no cart behind.
  EXPECT_FALSE(*played);
  EXPECT_FALSE(engine->is_loaded("cart"));
}

TEST_F(Engine, PreloadReuseRules) {
  auto engine = start();
  const auto path = (dir / "cart.wav").string();
  // Each case pre-loads the file at 0.25, rewrites it at 0.75 and plays:
  // the peak tells whether the pre-loaded head was used.
  struct Case {
    const char* what;
    bool preload_autocue;
    float preload_threshold;
    bool play_autocue;
    float play_threshold;
    bool reused;
  };
  // The threshold counts only when both sides use autocue, so -40 against -45 is reused for plain
  // audio but not for autocue. NaN is unequal even to itself and therefore never matches.
  const Case cases[] = {
      {"plain for plain", false, -40, false, -45, true},
      {"same threshold", true, -40, true, -40, true},
      {"other threshold", true, -40, true, -45, false},
      {"autocue for plain", true, -40, false, -40, false},
      {"plain for autocue", false, -40, true, -40, false},
      {"NaN never matches", true, kNaN, true, kNaN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tone("cart.wav", 0.25);
    // The play of the previous case consumed its entry, so this call decodes the 0.25 file afresh;
    // a matching entry left behind would have been kept.
    ASSERT_TRUE(engine->preload(path, 7.0, c.preload_autocue, c.preload_threshold));
    tone("cart.wav", 0.75);
    ASSERT_TRUE(engine->play("cart", path, 1000, 7.0, c.play_autocue, c.play_threshold));
    EXPECT_NEAR(render_peak(4800), c.reused ? 0.25f : 0.75f, 0.001f);
    EXPECT_EQ(engine->evict_preloads({path}), 0u);  // consumed either way
    engine->stop_all();
  }

  // A matching entry stays and is not decoded again.
  tone("cart.wav", 0.25);
  ASSERT_TRUE(engine->preload(path, 7.0, false, 0));
  tone("cart.wav", 0.75);
  ASSERT_TRUE(engine->preload(path, 7.0, false, 0));
  ASSERT_TRUE(engine->play("cart", path, 1000, 7.0, false, 0));
  EXPECT_NEAR(render_peak(4800), 0.25f, 0.001f);
}

TEST_F(Engine, StoredPreloadFailureFailsThePlayOnce) {
  auto engine = start();
  const auto path = (dir / "late.wav").string();
  // The file does not exist yet, and the failure is stored in the cache as the result for this
  // path.
  auto failed = engine->preload(path, 7.0, false, 0);
  ASSERT_FALSE(failed);
  tone("late.wav", 0.5);
  // The file is there by now, but this play takes the stored failure and uses it up; the next one
  // decodes the file.
  auto first = engine->play("cart", path, 1000, 7.0, false, 0);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), failed.error());
  auto second = engine->play("cart", path, 1000, 7.0, false, 0);
  ASSERT_TRUE(second) << second.error();

  ASSERT_TRUE(engine->preload(path, 7.0, false, 0));
  const auto other = tone("other.wav", 0.5);
  ASSERT_TRUE(engine->preload(other, 7.0, false, 0));
  // The answer counts entries removed, so a path without one adds nothing: three paths give 2.
  EXPECT_EQ(engine->evict_preloads({path, other, "missing"}), 2u);
}

TEST_F(Engine, FadeOutRates) {
  auto engine = start();
  const auto path = tone("a.wav", 0.5, 1.0);
  struct Case {
    float asked;
    double rate;
  };
  // Rates that are not finite become 20, and finite ones are held between 3 and 50: 1 gives 3, 100
  // gives 50 and 12 stays.
  const Case cases[] = {{kNaN, 20}, {kInf, 20}, {-kInf, 20}, {1, 3}, {100, 50}, {12, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // Playing the same id again replaces the player, so each case begins without a fade.
    ASSERT_TRUE(engine->play("cart", path, 1000, 7.0, false, 0));
    EXPECT_TRUE(engine->fade_out("cart", c.asked));
    const auto fade = player(*engine, "cart").fade;
    ASSERT_TRUE(fade);
    // The multiplier is a gain per frame. At a rate of 20 it is 10^(-20/960000), which over the
    // 48000 frames of a second multiplies up to 0.1, a drop of 20 dB.
    EXPECT_DOUBLE_EQ(fade->multiplier, std::pow(10.0, c.rate / (48000.0 * -20.0)));
    EXPECT_TRUE(engine->fade_out("cart", 50));  // a running fade keeps its rate
    EXPECT_DOUBLE_EQ(player(*engine, "cart").fade->multiplier, fade->multiplier);
  }
  EXPECT_FALSE(engine->fade_out("absent", 20));

  ASSERT_TRUE(engine->play("short", tone("s.wav", 0.5, 0.01), 10, 7.0, false, 0));
  render_peak(4800);
  EXPECT_TRUE(engine->fade_out("short", 20));  // finished: left alone
  EXPECT_FALSE(player(*engine, "short").fade);
}

TEST_F(Engine, MasterGain) {
  auto engine = start();
  // NaN gives unity gain and other values are held between 0 and 4. The last pair leaves 0.5 in
  // force for the render below, where 0.5 * 0.5 gives a peak of 0.25.
  for (auto [asked, stored] : {std::pair{kNaN, 1.0f}, {-1.0f, 0.0f}, {10.0f, 4.0f}, {0.5f, 0.5f}}) {
    engine->set_master_gain(asked);
    EXPECT_EQ(engine->master_gain(), stored);
  }
  ASSERT_TRUE(engine->play("cart", tone("a.wav", 0.5), 1000, 7.0, false, 0));
  render_peak(4800);  // the 3 ms ramp from 1.0 settles
  EXPECT_NEAR(render_peak(4800), 0.25f, 0.001f);
}

TEST_F(Engine, StatusAndDurationEdges) {
  auto engine = start();
  // Autocue cuts 1 s of silence: a duration below the lead-in gives 0.
  ASSERT_TRUE(engine->play("cue", tone("cue.wav", 0.5, 1.0, 48000, 1.0), 500, 7.0, true, -40.0f));
  // 500 ms less the 1000 ms cut must stop at 0 instead of wrapping round to a huge unsigned value.
  EXPECT_EQ(player(*engine, "cue").duration_ms, 0u);
  {
    auto guard = engine->players()->lock();
    Player odd;
    odd.samples = std::vector<float>(10, 0.0f);
    // Positions count samples, not frames: 6 stereo samples are 3 frames, and at a rate of 1 that
    // makes 3000 ms.
    odd.position = 6;
    odd.sample_rate = 0;  // taken as 1
    (**guard)["odd"] = odd;
  }
  for (const auto& row : engine->status()) {
    if (row.id == "odd") {
      EXPECT_EQ(row.elapsed_ms, 3000u);
    }
  }
  render_peak(480);
  auto ids = engine->stop_all();
  EXPECT_EQ(ids, (std::vector<std::string>{"cue", "odd"}));
  EXPECT_TRUE(engine->status().empty());
}

TEST_F(Engine, ResamplesToTheOutputRateColdOrPreloaded) {
  auto engine = start();
  const auto path = tone("cd.wav", 0.5, 1.0, 44100);
  for (bool preloaded : {false, true}) {
    SCOPED_TRACE(preloaded ? "preloaded" : "cold");
    if (preloaded) {
      ASSERT_TRUE(engine->preload(path, 7.0, false, 0));
    }
    ASSERT_TRUE(engine->play("cart", path, 1000, 7.0, false, 0));
    const auto p = player(*engine, "cart");
    EXPECT_TRUE(p.fully_loaded);
    // One second at 44.1 kHz becomes 48000 frames of two samples. It fits in the 7 s head, so no
    // refill is needed and the player is fully loaded at once.
    EXPECT_EQ(p.samples.size(), 48000u * 2);
    EXPECT_NEAR(render_peak(4800), 0.5f, 0.01f);
  }
}

TEST_F(Engine, LongFilesAreRefilledToTheirEnd) {
  auto engine = start();
  const auto path = tone("long.wav", 0.5, 10.0, 44100);
  // A cold play converts only the start of its head and leaves the rest to
  // the refill: its audio must be the pre-loaded play's, sample for sample.
  std::vector<float> audio[2];
  for (bool preloaded : {false, true}) {
    SCOPED_TRACE(preloaded ? "preloaded" : "cold");
    // A pre-loaded head was converted when it was stored; its resampler
    // carries on in the refill.
    if (preloaded) {
      ASSERT_TRUE(engine->preload(path, 2.0, false, 0));
    }
    ASSERT_TRUE(engine->play("cart", path, 10000, 2.0, false, 0));
    {
      // The index has room for every piece of the cart: no refill append
      // reallocates it under the engine lock.
      auto guard = engine->players()->lock();
      // The 10 s cart comes in pieces of 2 s; with one block to spare that is at least 1 + 10 / 2
      // = 6.
      EXPECT_GE((**guard).at("cart").samples.block_capacity(), 1u + 10 / 2);
    }
    // Nothing is rendered while waiting, so the refill must reach the end of the file without
    // playback using up the audio. A timeout shows in the expectation that follows.
    test::eventually([&] { return player(*engine, "cart").fully_loaded; }, 20s);
    const auto p = player(*engine, "cart");
    EXPECT_TRUE(p.fully_loaded);
    EXPECT_EQ(p.samples.size(), 10u * 48000 * 2);
    // The flag serves as the index: 0 holds the cold play and 1 the pre-loaded one.
    audio[preloaded] = p.samples.to_vector();
    engine->stop_all();
  }
  ASSERT_EQ(audio[0].size(), audio[1].size());
  std::size_t differing = 0;
  // Differences are counted so that a mismatch gives one figure instead of a failure for each of
  // 960000 samples.
  for (std::size_t i = 0; i < audio[0].size(); ++i) differing += std::abs(audio[0][i] - audio[1][i]) > 1e-6f;
  EXPECT_EQ(differing, 0u);
}

TEST_F(Engine, UnderrunsAreCountedAndLoggedAtMostOnceAnInterval) {
  core::LogCapture logs;
  auto engine = start();
  auto lines = [&] {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message.starts_with("audio output underruns on Card: ");
    return n;
  };
  host->add_underruns("card", 3);
  ASSERT_TRUE(test::eventually([&] { return engine->underruns() == 3 && lines() == 1; }));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "keltro_audio::engine",
                            "audio output underruns on Card: 3 since the last report"));
  // These two fall within the interval of the first report, so the total rises to 5 while the log
  // stays at one line.
  host->add_underruns("card", 2);
  ASSERT_TRUE(test::eventually([&] { return engine->underruns() == 5; }));
  // A deliberate wait for nothing more to happen: two more looks by the
  // audio thread log no second line.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(lines(), 1u);
  // Underruns alone must not mark the stream as failed.
  EXPECT_FALSE(engine->stream_failed());
}

TEST_F(Engine, DroppingTheEngineReleasesItsStream) {
  auto engine = start();
  ASSERT_TRUE(engine->play("cart", tone("a.wav", 0.5), 1000, 7.0, false, 0));
  // This reference keeps the player map alive beyond the engine, so the test can see that dropping
  // the engine also emptied it.
  auto players = engine->players();
  EXPECT_EQ(host->open_streams("card"), 1u);
  engine.reset();
  EXPECT_TRUE(test::eventually([&] { return host->open_streams("card") == 0; }, 2s));
  auto guard = players->lock();
  EXPECT_TRUE((*guard)->empty());
}

TEST_F(Engine, PoisonedLocks) {
  auto engine = start();
  const auto path = tone("a.wav", 0.5);
  ASSERT_TRUE(engine->play("cart", path, 1000, 7.0, false, 0));
  engine->preloads()->poison();
  auto played = engine->play("x", path, 1000, 7.0, false, 0);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "preload cache lock poisoned");
  auto preloaded = engine->preload(path, 7.0, false, 0);
  ASSERT_FALSE(preloaded);
  EXPECT_EQ(preloaded.error(), "preload cache lock poisoned");
  EXPECT_EQ(engine->evict_preloads({path}), 0u);

  // A second engine is needed because play meets the preload cache first, and the poisoned one
  // would hide the engine lock's error.
  auto fresh = start();
  fresh->players()->poison();
  played = fresh->play("x", path, 1000, 7.0, false, 0);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "engine lock poisoned");
  // Calls that have no error to return answer empty or false on a poisoned lock, and stop() simply
  // returns.
  EXPECT_TRUE(fresh->status().empty());
  EXPECT_TRUE(fresh->stop_all().empty());
  EXPECT_FALSE(fresh->is_loaded("x"));
  EXPECT_FALSE(fresh->fade_out("x", 20));
  fresh->stop("x");
}

TEST(PreloadBudgetTest, EvictsTheLeastRecentlyStoredAcrossEngines) {
  auto host = std::make_shared<VirtualHost>();
  host->add_device(stereo_device("card", "Card"));
  host->set_default("card");
  test::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    test::Tone t;
    t.seconds = 1.0;
    paths.push_back((dir / ("t" + std::to_string(i) + ".wav")).string());
    test::write_tone_wav(paths.back(), t);
  }
  // Room for two fully decoded 1 s heads (384 KB each), any number of decoders.
  auto budget = std::make_shared<PreloadBudget>(PreloadLimits{900'000, 100});
  // Both engines draw on one budget, so a store in either can push out an entry held by the other.
  auto a = AudioEngine::start(host, std::nullopt, 16, budget);
  auto b = AudioEngine::start(host, std::nullopt, 16, budget);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*a)->preload(paths[0], 7.0, false, 0));
  ASSERT_TRUE((*b)->preload(paths[1], 7.0, false, 0));
  // Three heads would take 1,152,000 bytes, above the limit of 900,000, so the oldest goes.
  ASSERT_TRUE((*a)->preload(paths[2], 7.0, false, 0));  // evicts paths[0]
  EXPECT_EQ(budget->entries(), 2u);
  EXPECT_LE(budget->bytes(), 900'000u);
  // Zero shows that the entry has left the engine's own cache and not just the budget's count.
  EXPECT_EQ((*a)->evict_preloads({paths[0]}), 0u);
  EXPECT_EQ((*b)->evict_preloads({paths[1]}), 1u);

  // Open decoders are bounded too: heads of 0.1 s keep their decoder open.
  auto decoders = std::make_shared<PreloadBudget>(PreloadLimits{std::size_t{1} << 30, 2});
  auto c = AudioEngine::start(host, std::nullopt, 16, decoders);
  ASSERT_TRUE(c);
  // Four files of 1 s each leave a decoder open after a 0.1 s head. With a limit of 2, the two
  // stored first are dropped, so evicting all four paths below removes only 2.
  for (const auto& p : paths) ASSERT_TRUE((*c)->preload(p, 0.1, false, 0));
  EXPECT_EQ(decoders->open_decoders(), 2u);
  EXPECT_EQ((*c)->evict_preloads(paths), 2u);
  EXPECT_EQ(decoders->entries(), 0u);

  // paths[1] was evicted above, so paths[2] in this engine is the last entry charged to the
  // budget.
  a->reset();  // a dropped engine gives its share back
  EXPECT_EQ(budget->entries(), 0u);
}

}  // namespace
}  // namespace keltro::audio
