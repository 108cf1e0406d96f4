// The audio engine: live audio values shared with the capture callback, and
// the queue of commands to the audio thread.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_backend.h"
#include "audio/voice_detection.h"
#include "common/app_services.h"

namespace gk {

// A message to the audio thread.
struct AudioCommand {
  enum class Kind { Start, Stop };
  Kind kind = Kind::Stop;
  // Start only: the device's display name; none means the default input device.
  std::optional<std::string> device_id;

  static AudioCommand start(std::optional<std::string> device) { return {Kind::Start, std::move(device)}; }
  static AudioCommand stop() { return {Kind::Stop, std::nullopt}; }
};

namespace detail {
struct AudioCommandChannel;
}

// The one sending end of the unbounded command queue. Destroying it closes the
// queue. Sending never blocks. Any thread.
class AudioCommandSender {
 public:
  explicit AudioCommandSender(std::shared_ptr<detail::AudioCommandChannel> channel);
  AudioCommandSender(AudioCommandSender&&) noexcept = default;
  AudioCommandSender& operator=(AudioCommandSender&&) noexcept;
  AudioCommandSender(const AudioCommandSender&) = delete;
  AudioCommandSender& operator=(const AudioCommandSender&) = delete;
  ~AudioCommandSender();
  // False when the receiving end is gone; the message is then dropped.
  bool send(AudioCommand command) const;

 private:
  void close();
  std::shared_ptr<detail::AudioCommandChannel> channel_;
};

// The receiving end, owned by the audio thread (or by a test).
class AudioCommandReceiver {
 public:
  explicit AudioCommandReceiver(std::shared_ptr<detail::AudioCommandChannel> channel);
  AudioCommandReceiver(AudioCommandReceiver&&) noexcept = default;
  AudioCommandReceiver(const AudioCommandReceiver&) = delete;
  AudioCommandReceiver& operator=(const AudioCommandReceiver&) = delete;
  ~AudioCommandReceiver();
  // Waits for the next message, first in first out. Messages sent before the
  // queue was closed are still delivered; then none means closed.
  std::optional<AudioCommand> receive();
  // The next message if one is waiting, without blocking.
  std::optional<AudioCommand> try_receive();

 private:
  std::shared_ptr<detail::AudioCommandChannel> channel_;
};

std::pair<AudioCommandSender, AudioCommandReceiver> make_audio_command_queue();

// The engine held by AppState: the sending end of the queue and the four live
// cells. One per application.
class AudioEngine {
 public:
  AudioEngine(AudioCommandSender commands, AudioCells cells);

  AudioCommandSender commands;
  std::shared_ptr<std::atomic<std::uint8_t>> sensitivity;
  std::shared_ptr<std::atomic<std::uint8_t>> noise_gate;
  std::shared_ptr<std::atomic<std::uint32_t>> hold_time_ms;
  std::shared_ptr<std::atomic<bool>> agc_enabled;
  // Ready once the audio thread has ended (after the engine is gone). Only set
  // for an engine made by start_audio_engine; tests wait on it.
  std::shared_future<void> audio_thread_ended;

  AudioCells cells() const { return AudioCells{sensitivity, noise_gate, hold_time_ms, agc_enabled}; }
};

// What the audio thread works with. Everything referenced must outlive the
// thread.
struct AudioThreadContext {
  AudioBackend* backend = nullptr;
  EventSink* events = nullptr;
  const MonotonicClock* monotonic = nullptr;
  const WallClock* wall = nullptr;
  AudioLog log;  // empty: standard error
};

// The audio thread's state machine: no stream, or one open stream. Audio
// thread only.
class AudioThread {
 public:
  AudioThread(AudioThreadContext context, AudioCells cells);
  ~AudioThread();
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // Handles one message: Stop closes the current stream; Start closes it and
  // opens the chosen or default device.
  void handle(const AudioCommand& command);
  // Closes the current stream, if any (also done by the destructor).
  void close_stream();
  bool has_stream() const { return stream_ != nullptr; }

 private:
  void start(const std::optional<std::string>& device_id);
  std::shared_ptr<AudioInputDevice> choose_device(const std::optional<std::string>& device_id);

  AudioThreadContext context_;
  AudioCells cells_;
  std::unique_ptr<AudioStream> stream_;
};

// The body of the audio thread: handles messages in order until the queue is
// closed, then closes the current stream and returns.
void run_audio_thread(AudioCommandReceiver receiver, AudioThreadContext context, AudioCells cells);

// Starts the detached audio thread with the given live values (stored values,
// unclamped) and returns the engine. The thread uses app.audio_backend(),
// emits through `app` and reads app's clocks, so `app` must outlive it.
// Failure lines go to `log` (standard error when empty). Main thread.
std::shared_ptr<AudioEngine> start_audio_engine(AppHandle& app, std::uint8_t sensitivity,
                                                std::uint8_t noise_gate, std::uint32_t hold_time_ms,
                                                bool agc_enabled, AudioLog log = {});

// Queues a command for the audio thread. Never blocks; a closed queue is
// ignored. Any thread.
void send_audio_command(AudioEngine& engine, AudioCommand command);

// One entry of the microphone list: {"id":…,"name":…}, both the display name.
std::string serialize_microphone_info(const std::string& id, const std::string& name);

}  // namespace gk
