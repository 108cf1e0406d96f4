/*
 * Carries Start and Stop commands from any thread to one audio thread and turns them into opened
 * or closed capture streams. The sender and receiver share one mutex-guarded channel: closing the
 * sender lets the receiver drain what is queued and then see the end, and destroying the receiver
 * makes later sends fail. The audio thread handles commands in order and keeps at most one stream,
 * whose data callback owns a fresh VadState fed by the shared live cells. start_audio_engine wires
 * the app's backend, clocks and event sink into the thread, detaches it, and exposes a future that
 * becomes ready when it exits.
 */
#include "audio/audio_engine.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/json_text.h"

namespace gk {

namespace detail {
// Both flags and the deque are read and written only under mutex; ready is notified after each
// push and when the sender closes.
struct AudioCommandChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<AudioCommand> messages;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

// ---- queue ------------------------------------------------------------------

AudioCommandSender::AudioCommandSender(std::shared_ptr<detail::AudioCommandChannel> channel)
    : channel_(std::move(channel)) {}

// Closing the current channel first makes its receiver see the end; the self-check keeps a
// self-move from closing its own channel.
AudioCommandSender& AudioCommandSender::operator=(AudioCommandSender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

AudioCommandSender::~AudioCommandSender() { close(); }

// A null channel_ means already closed or moved from, so repeat calls and the destructor after a
// move do nothing. notify_all wakes a receiver blocked in receive() so it can return once the
// queue is empty.
void AudioCommandSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_alive = false;
  }
  channel_->ready.notify_all();
  channel_.reset();
}

// The push happens under the same lock that checks receiver_alive, so no message is queued after
// the receiver's destructor has cleared the deque.
bool AudioCommandSender::send(AudioCommand command) const {
  if (!channel_) return false;
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_alive) return false;
    channel_->messages.push_back(std::move(command));
  }
  channel_->ready.notify_one();
  return true;
}

AudioCommandReceiver::AudioCommandReceiver(std::shared_ptr<detail::AudioCommandChannel> channel)
    : channel_(std::move(channel)) {}

// Clearing the deque here drops commands still waiting; senders then get false.
AudioCommandReceiver::~AudioCommandReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_alive = false;
  channel_->messages.clear();
}

std::optional<AudioCommand> AudioCommandReceiver::receive() {
  std::unique_lock lock(channel_->mutex);
  // The wait ends on a message or on the sender closing; messages are drained before nullopt is
  // returned.
  channel_->ready.wait(lock, [&] { return !channel_->messages.empty() || !channel_->sender_alive; });
  if (channel_->messages.empty()) return std::nullopt;
  AudioCommand next = std::move(channel_->messages.front());
  channel_->messages.pop_front();
  return next;
}

// Nullopt here means only that nothing is waiting; it does not tell a closed queue apart.
std::optional<AudioCommand> AudioCommandReceiver::try_receive() {
  std::lock_guard lock(channel_->mutex);
  if (channel_->messages.empty()) return std::nullopt;
  AudioCommand next = std::move(channel_->messages.front());
  channel_->messages.pop_front();
  return next;
}

std::pair<AudioCommandSender, AudioCommandReceiver> make_audio_command_queue() {
  auto channel = std::make_shared<detail::AudioCommandChannel>();
  return {AudioCommandSender(channel), AudioCommandReceiver(channel)};
}

// Blocks only for the brief mutex hold inside send.
void send_audio_command(AudioEngine& engine, AudioCommand command) {
  // A queue whose audio thread has ended drops the message; nobody waits on it.
  (void)engine.commands.send(std::move(command));
}

std::string serialize_microphone_info(const std::string& id, const std::string& name) {
  std::string out = "{\"id\":";
  append_json_string(out, id);
  out += ",\"name\":";
  append_json_string(out, name);
  out.push_back('}');
  return out;
}

// ---- engine -----------------------------------------------------------------

AudioEngine::AudioEngine(AudioCommandSender commands_in, AudioCells cells)
    : commands(std::move(commands_in)),
      sensitivity(std::move(cells.sensitivity)),
      noise_gate(std::move(cells.noise_gate)),
      hold_time_ms(std::move(cells.hold_time_ms)),
      agc_enabled(std::move(cells.agc_enabled)) {}

// ---- audio thread -----------------------------------------------------------

AudioThread::AudioThread(AudioThreadContext context, AudioCells cells)
    : context_(std::move(context)), cells_(std::move(cells)) {}

AudioThread::~AudioThread() { close_stream(); }

// close() returns only after the capture thread has ended, so the callback and its VadState are no
// longer used when the stream is freed.
void AudioThread::close_stream() {
  if (!stream_) return;
  stream_->close();
  stream_.reset();
}

void AudioThread::handle(const AudioCommand& command) {
  switch (command.kind) {
    case AudioCommand::Kind::Stop:
      close_stream();
      break;
    case AudioCommand::Kind::Start:
      // Closing before opening keeps at most one stream; a failed start then leaves none.
      close_stream();
      start(command.device_id);
      break;
  }
}

// A listing failure, a null entry or a device whose name() fails is skipped, so each of those ends
// at the default device.
std::shared_ptr<AudioInputDevice> AudioThread::choose_device(const std::optional<std::string>& device_id) {
  if (device_id) {
    auto devices = context_.backend->input_devices();
    if (devices) {
      for (const auto& device : devices.value()) {
        if (!device) continue;
        const auto name = device->name();
        // Byte-for-byte comparison: case and white space count.
        if (name && name.value() == *device_id) return device;
      }
    }
    // An unlisted or vanished device falls back to the default one.
  }
  return context_.backend->default_input_device();
}

// Every failure up to building the stream emits a no-device error; a failed play() is only logged
// and emits nothing.
void AudioThread::start(const std::optional<std::string>& device_id) {
  EventSink& events = *context_.events;
  const auto device = choose_device(device_id);
  if (!device) {
    events.emit(kDeviceErrorEvent, serialize_device_error_payload(DeviceErrorReason::NoDevice));
    return;
  }
  const auto config = device->default_input_config();
  if (!config) {
    events.emit(kDeviceErrorEvent, serialize_device_error_payload(DeviceErrorReason::NoDevice));
    return;
  }

  // A new VadState per start resets smoothing and talking state, while the shared cells let
  // setting changes reach the running callback.
  VadState vad = VadState::create(events, *context_.monotonic, *context_.wall, cells_);
  AudioDataCallback on_data = [vad = std::move(vad)](std::span<const float> samples) mutable {
    on_audio_samples(vad, samples);
  };
  AudioErrorCallback on_error = [sink = &events, log = context_.log](const std::string& description) {
    on_audio_stream_error(*sink, log, description);
  };

  auto built = context_.backend->build_input_stream(*device, config.value(), std::move(on_data), std::move(on_error));
  if (!built) {
    write_audio_log(context_.log, "Failed to build audio stream: " + built.error());
    events.emit(kDeviceErrorEvent, serialize_device_error_payload(DeviceErrorReason::NoDevice));
    return;
  }
  std::unique_ptr<AudioStream> stream = std::move(built).value();
  const Status played = stream->play();
  if (!played) {
    write_audio_log(context_.log, "Failed to start audio stream: " + played.error());
    stream->close();
    return;
  }
  // The stream is kept only once play() has succeeded.
  stream_ = std::move(stream);
}

void run_audio_thread(AudioCommandReceiver receiver, AudioThreadContext context, AudioCells cells) {
  AudioThread thread(std::move(context), std::move(cells));
  while (auto command = receiver.receive()) thread.handle(*command);
  // The queue is closed: the AudioThread's destructor closes the stream.
}

std::shared_ptr<AudioEngine> start_audio_engine(AppHandle& app, std::uint8_t sensitivity, std::uint8_t noise_gate,
                                                std::uint32_t hold_time_ms, bool agc_enabled, AudioLog log) {
  AudioCells cells = AudioCells::make(sensitivity, noise_gate, hold_time_ms, agc_enabled);
  auto [sender, receiver] = make_audio_command_queue();

  AudioThreadContext context;
  context.backend = &app.audio_backend();
  context.events = &app;
  context.monotonic = &app.monotonic_clock();
  context.wall = &app.wall_clock();
  context.log = std::move(log);

  // The engine owns the only sender: when the last engine reference goes, the queue closes and the
  // thread drains, closes its stream and ends.
  auto engine = std::make_shared<AudioEngine>(std::move(sender), cells);
  std::promise<void> ended;
  engine->audio_thread_ended = ended.get_future().share();

  // Detached: the thread ends when the engine (the queue's sending end) is
  // gone, or with the process. Without it the program cannot work at all.
  const AudioLog log_copy = context.log;
  try {
    std::thread([receiver = std::move(receiver), context = std::move(context), cells = std::move(cells),
                 ended = std::move(ended)]() mutable {
      run_audio_thread(std::move(receiver), std::move(context), std::move(cells));
      // The future becomes ready only as the thread actually exits, after run_audio_thread has
      // destroyed the AudioThread.
      ended.set_value_at_thread_exit();
    }).detach();
  } catch (const std::system_error& error) {
    write_audio_log(log_copy, std::string("failed to spawn thread: ") + error.what());
    std::exit(101);
  }
  return engine;
}

}  // namespace gk
