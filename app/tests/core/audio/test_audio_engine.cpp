/*
 * Tests the audio command queue, the audio thread's handling of start and stop commands, and the
 * engine running on its own thread, all against the fake capture backend. The queue tests check
 * delivery order, closing when the only sender or the receiver is dropped, and a receive that
 * blocks until another thread sends. AudioThreadTest calls handle() directly, so each command has
 * finished before the next check, and the backend's log shows which streams were built, played and
 * closed. The last test drives start_audio_engine through the queue and waits on
 * audio_thread_ended after the engine is dropped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/fake_audio_backend.h"
#include "support/fakes.h"

namespace gk {
namespace {

using test::FakeAudioBackend;
using test::FakeMonotonicClock;
using test::FakeWallClock;
using test::RecordedEvent;
using test::RecordingEvents;
using Log = std::vector<std::string>;

// The device-error event expected whenever no device could be opened; several FailuresToOpen cases
// share it.
const RecordedEvent kNoDevice{"device-error", R"({"reason":"no-device"})"};

// ---- the queue --------------------------------------------------------------

TEST(AudioCommandQueue, DeliversInOrderThenReportsClosed) {
  auto [sender, receiver] = make_audio_command_queue();
  // On an open but empty queue, try_receive returns at once with no command instead of waiting.
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_TRUE(sender.send(AudioCommand::start("Mic")));
  EXPECT_TRUE(sender.send(AudioCommand::stop()));
  EXPECT_TRUE(sender.send(AudioCommand::start(std::nullopt)));
  {
    // The moved-to sender dies at the end of this scope; the three commands already sent stay
    // queued and are still delivered below.
    AudioCommandSender gone = std::move(sender);  // dropping the one sender closes the queue
  }
  auto first = receiver.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, AudioCommand::Kind::Start);
  EXPECT_EQ(first->device_id, std::optional<std::string>("Mic"));
  EXPECT_EQ(receiver.receive()->kind, AudioCommand::Kind::Stop);
  auto third = receiver.receive();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->device_id, std::nullopt);
  EXPECT_FALSE(receiver.receive());  // closed and drained: no wait
}

TEST(AudioCommandQueue, SendingAfterTheReceiverIsGoneIsDropped) {
  auto [sender, receiver] = make_audio_command_queue();
  { AudioCommandReceiver gone = std::move(receiver); }
  // send reports false once the receiver is gone, rather than queueing the command.
  EXPECT_FALSE(sender.send(AudioCommand::stop()));
  // An engine built over the orphaned sender must swallow commands silently.
  AudioEngine engine(std::move(sender), AudioCells::make(1, 2, 3, true));
  send_audio_command(engine, AudioCommand::stop());  // ignored, no throw, no block
}

TEST(AudioCommandQueue, ReceiveWaitsForASenderOnAnotherThread) {
  auto [sender, receiver] = make_audio_command_queue();
  // The sender moves into the lambda and is destroyed when the producer finishes, so receive on
  // this thread blocks until "Late" arrives.
  std::thread producer([s = std::move(sender)]() mutable { s.send(AudioCommand::start("Late")); });
  auto got = receiver.receive();
  producer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->device_id, std::optional<std::string>("Late"));
  EXPECT_FALSE(receiver.receive());  // the producer's sender died with its thread
}

// ---- the audio thread's message handling --------------------------------------

class AudioThreadTest : public ::testing::Test {
 protected:
  // The log sink appends to `lines`, which the tests compare with the expected error lines.
  AudioThreadTest() : thread(AudioThreadContext{&backend, &events, &mono, &wall, [this](const std::string& l) {
                                                   lines.push_back(l);
                                                 }},
                             cells) {}

  FakeAudioBackend backend;
  RecordingEvents events;
  FakeMonotonicClock mono;
  FakeWallClock wall;
  // Sensitivity 40, gate 0, hold 200 ms, gain off: a full-scale buffer smooths to 50, which
  // reaches 40 and switches to talking.
  AudioCells cells = AudioCells::make(40, 0, 200, false);
  Log lines;
  // Declared last, so the backend, sinks, clocks and cells it points at are built before it and
  // destroyed after it.
  AudioThread thread;
};

TEST_F(AudioThreadTest, StartWithoutIdOpensTheDefaultDevice) {
  backend.add_device("USB Mic", AudioInputConfig{1, 44100});
  auto headset = backend.add_device("Headset", AudioInputConfig{2, 48000});
  backend.set_default(headset);
  thread.handle(AudioCommand::start(std::nullopt));
  // Only the default device is built, with its own default configuration of 2 channels at 48000
  // Hz, and then played.
  EXPECT_EQ(backend.log(), (Log{"build Headset 2ch 48000Hz", "play Headset"}));
  EXPECT_TRUE(thread.has_stream());
  EXPECT_TRUE(events.events().empty());  // opening announces nothing
  EXPECT_TRUE(lines.empty());
}

TEST_F(AudioThreadTest, DeviceIsChosenByItsExactNameWithFallbackToTheDefault) {
  backend.add_device(std::nullopt);  // nameless: passed over
  backend.add_device("USB Mic");
  backend.add_device("Twin", AudioInputConfig{1, 16000});
  backend.add_device("Twin", AudioInputConfig{2, 96000});
  backend.set_default(backend.add_device("Default Mic"));
  struct Case {
    std::optional<std::string> id;
    std::string opened;
  };
  const Case cases[] = {
      {"USB Mic", "build USB Mic 2ch 48000Hz"},
      {"Twin", "build Twin 1ch 16000Hz"},       // the first of two equal names
      {"usb mic", "build Default Mic 2ch 48000Hz"},   // case counts
      {"USB Mic ", "build Default Mic 2ch 48000Hz"},  // white space counts
      {"", "build Default Mic 2ch 48000Hz"},
      {"Gone", "build Default Mic 2ch 48000Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("(none)"));
    backend.clear_log();
    thread.handle(AudioCommand::start(c.id));
    ASSERT_FALSE(backend.log().empty());
    // Each start first closes the stream opened by the previous one.
    const Log log = backend.log();
    // Each pass ends with "build …" then "play …", after a "close" of the previous stream where
    // there was one, so the build line is always second from last.
    EXPECT_EQ(log[log.size() - 2], c.opened);
  }
  EXPECT_TRUE(events.events().empty());

  // With the listing failing, the named device cannot be found, and the start falls back to the
  // default device instead of failing.
  backend.set_listing_fails(true);
  backend.clear_log();
  thread.handle(AudioCommand::start("USB Mic"));
  EXPECT_EQ(backend.log(), (Log{"close Default Mic", "build Default Mic 2ch 48000Hz", "play Default Mic"}));
}

TEST_F(AudioThreadTest, RestartClosesTheRunningStreamFirstAndStartsAfresh) {
  backend.set_default(backend.add_device("Mic"));
  thread.handle(AudioCommand::start(std::nullopt));
  const std::vector<float> loud(480, 1.0f);
  // feed succeeds only because play() made this stream the live one; the loud buffer smooths to 50
  // and announces talking.
  ASSERT_TRUE(backend.feed(loud));
  ASSERT_EQ(events.names(), (std::vector<std::string>{"state-changed"}));

  thread.handle(AudioCommand::start("Mic"));
  EXPECT_EQ(backend.log(), (Log{"build Mic 2ch 48000Hz", "play Mic", "close Mic", "build Mic 2ch 48000Hz",
                                "play Mic"}));
  // The new stream's detection starts idle: the same loud buffer switches to
  // talking again, and the reopening itself sent nothing.
  ASSERT_TRUE(backend.feed(loud));
  EXPECT_EQ(events.names(), (std::vector<std::string>{"state-changed", "state-changed"}));
}

TEST_F(AudioThreadTest, StopClosesAndAStopWithoutStreamDoesNothing) {
  backend.set_default(backend.add_device("Mic"));
  // With no stream open, stop leaves the backend log empty.
  thread.handle(AudioCommand::stop());
  EXPECT_TRUE(backend.log().empty());
  thread.handle(AudioCommand::start(std::nullopt));
  thread.handle(AudioCommand::stop());
  // The second stop finds no stream and logs no second close.
  thread.handle(AudioCommand::stop());
  EXPECT_EQ(backend.log(), (Log{"build Mic 2ch 48000Hz", "play Mic", "close Mic"}));
  EXPECT_FALSE(thread.has_stream());
  EXPECT_FALSE(backend.feed(std::vector<float>(10, 1.0f)));  // no callback after close
  EXPECT_TRUE(events.events().empty());
}

TEST_F(AudioThreadTest, FailuresToOpen) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Log backend_log;
    Log lines;
    std::vector<RecordedEvent> events;
  };
  // Each case arranges the backend, then a start without an id must leave no stream; the expected
  // log, lines and events show how far the opening got.
  const Case cases[] = {
      {"no default device", [] {}, {}, {}, {kNoDevice}},
      {"no default configuration",
       [&] {
         // A device whose default configuration fails is never built, so the log stays empty and
         // only no-device is reported.
         backend.set_default(
             backend.add_device("Mic", Expected<AudioInputConfig>::failure("unsupported")));
       },
       {},
       {},
       {kNoDevice}},
      {"build fails",
       [&] {
         backend.set_default(backend.add_device("Mic"));
         backend.set_build_error("The requested device is no longer available.");
       },
       {"build Mic 2ch 48000Hz"},
       {"Failed to build audio stream: The requested device is no longer available."},
       {kNoDevice}},
      {"start fails",
       [&] {
         backend.set_default(backend.add_device("Mic"));
         backend.set_play_error("Access denied");
       },
       {"build Mic 2ch 48000Hz", "play Mic", "close Mic"},
       {"Failed to start audio stream: Access denied"},
       {}},  // no event for a failed start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case set, because all cases share the fixture's backend, sinks and
    // thread.
    backend.set_default(nullptr);
    backend.set_build_error(std::nullopt);
    backend.set_play_error(std::nullopt);
    backend.clear_log();
    events.clear();
    lines.clear();
    c.arrange();
    thread.handle(AudioCommand::start(std::nullopt));
    EXPECT_EQ(backend.log(), c.backend_log);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(events.events(), c.events);
    EXPECT_FALSE(thread.has_stream());
  }
}

TEST_F(AudioThreadTest, StreamErrorKeepsTheStreamCurrent) {
  backend.set_default(backend.add_device("Mic"));
  thread.handle(AudioCommand::start(std::nullopt));
  // fail() calls the live stream's error callback, as a capture thread reporting a failure would.
  ASSERT_TRUE(backend.fail("device unplugged"));
  EXPECT_EQ(lines, (Log{"Audio stream error: device unplugged"}));
  EXPECT_EQ(events.events(), (std::vector<RecordedEvent>{{"device-error", R"({"reason":"disconnected"})"}}));
  EXPECT_TRUE(thread.has_stream());  // nothing retries or reopens
  EXPECT_EQ(backend.log(), (Log{"build Mic 2ch 48000Hz", "play Mic"}));
  thread.handle(AudioCommand::stop());
  EXPECT_EQ(backend.log().back(), "close Mic");
}

TEST_F(AudioThreadTest, StreamReadsTheLiveCells) {
  backend.set_default(backend.add_device("Mic"));
  thread.handle(AudioCommand::start(std::nullopt));
  // The cells are shared with the running stream, so the next buffer already sees the new
  // sensitivity without reopening.
  cells.sensitivity->store(60);
  backend.feed(std::vector<float>(480, 1.0f));  // smoothed 50: below 60
  EXPECT_TRUE(events.events().empty());
  cells.sensitivity->store(40);                 // taken by the running stream
  backend.feed(std::vector<float>(480, 0.0f));  // smoothed 40: reaches 40
  EXPECT_EQ(events.names(), (std::vector<std::string>{"state-changed"}));
}

// ---- the real thread ----------------------------------------------------------

TEST(StartAudioEngine, RunsMessagesOnItsOwnThreadUntilTheEngineIsGone) {
  test::FakeApp app;
  FakeAudioBackend backend;
  app.audio = &backend;
  backend.set_default(backend.add_device("Mic"));
  Log lines;
  std::mutex lines_mutex;

  // Sensitivity 150, noise gate 120, hold 250 ms and gain on; both 150 and 120 lie above the 0 to
  // 100 level range.
  auto engine = start_audio_engine(app, 150, 120, 250, true, [&](const std::string& line) {
    std::lock_guard lock(lines_mutex);
    lines.push_back(line);
  });
  // The stored values reach the cells unclamped.
  EXPECT_EQ(engine->sensitivity->load(), 150);
  EXPECT_EQ(engine->noise_gate->load(), 120);
  EXPECT_EQ(engine->hold_time_ms->load(), 250u);
  EXPECT_TRUE(engine->agc_enabled->load());
  EXPECT_TRUE(backend.log().empty());  // no stream until the first start

  send_audio_command(*engine, AudioCommand::start(std::nullopt));
  // Commands now run on the engine's own thread, so the test waits on the backend's log instead of
  // checking at once.
  ASSERT_TRUE(backend.wait_for_log_size(2));
  send_audio_command(*engine, AudioCommand::stop());
  send_audio_command(*engine, AudioCommand::start("Mic"));
  ASSERT_TRUE(backend.wait_for_log_size(5));

  // The future is copied out first because reset destroys the engine that holds it.
  auto ended = engine->audio_thread_ended;
  engine.reset();  // closes the queue: the thread closes its stream and ends
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(backend.log(), (Log{"build Mic 2ch 48000Hz", "play Mic", "close Mic", "build Mic 2ch 48000Hz",
                                "play Mic", "close Mic"}));
  // No event was sent, since every open succeeded and no buffer was fed.
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace gk
