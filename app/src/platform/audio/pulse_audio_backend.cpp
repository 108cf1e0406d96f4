/*
 * Captures microphone sound through PulseAudio: lists the server's input sources (skipping sink
 * monitors), picks a default one, and builds capture streams. Each PulseCaptureStream owns its own
 * threaded main loop, context and record stream. open() connects while holding the loop lock and
 * shares one deadline across its waits, play() uncorks, and close() or the destructor tears
 * everything down. In between, callbacks on the loop's thread turn the server's fragments into
 * float samples for on_data and watch for stalls. The known-device list comes from a
 * PulseSourceWatch that lives as long as the backend.
 */
#include "pulse_audio_backend.h"

#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "pulse_client.h"
#include "pulse_server_query.h"
#include "pulse_source_watch.h"
#include "sample_frames.h"

namespace gk {
namespace {

using Clock = std::chrono::steady_clock;

// Capture that delivered sound and then stalls this long has failed (a
// suspended or hung device).
constexpr std::chrono::milliseconds kStallLimit{1500};
// The size of the fragments the server sends: detection reacts within this.
constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;

// Negative durations become zero, so a deadline that has already passed (say 2 ms ago) gives a
// timer at pa_rtclock_now() that fires at once.
pa_usec_t usec(Clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<pa_usec_t>(us) : 0;
}

class PulseInputDevice final : public AudioInputDevice {
 public:
  explicit PulseInputDevice(PulseSourceInfo source) : source_(std::move(source)) {}

  Expected<std::string> name() const override {
    // An empty description counts as a failure, so callers never see a blank name.
    if (source_.description.empty()) return Expected<std::string>::failure("the device has no name");
    return source_.description;
  }

  // Asks the server again, so that a device that has gone since it was listed
  // fails here.
  Expected<AudioInputConfig> default_input_config() const override {
    // The Expected carries a query failure, and the optional inside it is empty when the source no
    // longer exists; each case gets its own message.
    auto now = query_pulse_source(source_.name);
    if (!now) return Expected<AudioInputConfig>::failure(now.error());
    if (!now.value()) return Expected<AudioInputConfig>::failure("the device is gone");
    const pa_sample_spec& spec = now.value()->sample_spec;
    // A spec with zero channels or a zero rate cannot build a valid pa_sample_spec later, so it is
    // rejected here.
    if (spec.channels == 0 || spec.rate == 0)
      return Expected<AudioInputConfig>::failure("the device offers no input format");
    return AudioInputConfig{spec.channels, spec.rate};
  }

  const PulseSourceInfo& source() const { return source_; }

 private:
  PulseSourceInfo source_;
};

// A record stream with its own connection and capture thread. Built and
// driven by the audio thread; the callbacks run on the capture thread with
// the loop's lock held, so everything marked "loop" below is touched only
// under that lock.
class PulseCaptureStream final : public AudioStream {
 public:
  // frames_ gets a hundredth of the rate, e.g. 480 at 48000 Hz, the same span as the 10 ms
  // fragment size.
  PulseCaptureStream(AudioDataCallback on_data, AudioErrorCallback on_error, unsigned channels,
                     std::uint32_t rate_hz)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)), frames_(channels, rate_hz / 100) {}

  // Any early return from open() leaves a partly built loop, context or stream, and this close()
  // frees them.
  ~PulseCaptureStream() override { close(); }

  // Connects to the server and to the source, corked; a failure is described.
  Status open(const std::string& source_name, const pa_sample_spec& spec, const pa_channel_map& map) {
    // Every failure below returns without cleaning up and relies on close() running later.
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return Status::failure("the sound server's client library could not start");
    pa_threaded_mainloop_set_name(loop_, "audio capture");
    context_ = new_pulse_context(pa_threaded_mainloop_get_api(loop_));
    if (!context_) return Status::failure("the sound server's client library could not start");
    pa_context_set_state_callback(context_, &PulseCaptureStream::on_context_state, this);
    if (pa_threaded_mainloop_start(loop_) < 0)
      return Status::failure("the sound server's client library could not start its thread");

    // wait_until needs this lock. The single deadline bounds the context and stream waits together
    // to kPulseAnswerTimeout, not each of them.
    LoopLock lock(loop_);
    const auto deadline = Clock::now() + kPulseAnswerTimeout;
    // PA_CONTEXT_NOAUTOSPAWN: a missing server is reported instead of being started.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Status::failure("cannot reach the sound server: " + describe_pulse_error(pa_context_errno(context_)));
    // "Settled" means ready or failed, so the wait ends early on failure. The state check below
    // tells the two apart.
    const auto context_settled = [&] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!wait_until(deadline, context_settled)) return Status::failure(pulse_timeout_text(kPulseAnswerTimeout));
    if (pa_context_get_state(context_) != PA_CONTEXT_READY)
      return Status::failure("cannot reach the sound server: " + describe_pulse_error(pa_context_errno(context_)));

    stream_ = pa_stream_new(context_, "Microphone", &spec, &map);
    if (!stream_)
      return Status::failure("the sound server refused the stream: " +
                             describe_pulse_error(pa_context_errno(context_)));
    pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_stream_state, this);
    // Both callbacks are set before connecting, so no state change or data is missed.
    pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);

    // Fields set to -1 leave those sizes to the server. fragsize is 10 ms in bytes, e.g. 480
    // frames × 2 channels × 4 bytes = 3840 at 48000 Hz stereo.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Pinned to this source: when it goes, the server ends the stream instead
    // of moving it to another microphone.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    // Started corked, so no data arrives and no error is reported until play() succeeds.
    if (pa_stream_connect_record(stream_, source_name.c_str(), &attr, flags) < 0)
      return Status::failure("the sound server refused the stream: " +
                             describe_pulse_error(pa_context_errno(context_)));
    const auto stream_settled = [&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!wait_until(deadline, stream_settled)) return Status::failure(pulse_timeout_text(kPulseAnswerTimeout));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return Status::failure("the sound server could not open the device: " +
                             describe_pulse_error(pa_context_errno(context_)));
    return Status::success();
  }

  Status play() override {
    // closed_ is read without the lock because only the audio thread touches it.
    if (closed_ || !stream_) return Status::failure("the stream is closed");
    LoopLock lock(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return Status::failure(stream_ended_text());
    // Outcome lives on this stack frame. The cork callback fills it in and signals the loop to
    // wake wait_until.
    struct Outcome {
      pa_threaded_mainloop* loop;
      bool done = false;
      bool success = false;
    } outcome{loop_};
    pa_operation* operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* userdata) {
          auto* o = static_cast<Outcome*>(userdata);
          o->done = true;
          o->success = success != 0;
          pa_threaded_mainloop_signal(o->loop, 0);
        },
        &outcome);
    if (!operation)
      return Status::failure("the sound server refused to start: " + describe_pulse_error(pa_context_errno(context_)));
    // The wait also ends if the stream leaves READY while the cork is pending.
    const bool answered = wait_until(Clock::now() + kPulseAnswerTimeout, [&] {
      return outcome.done || pa_stream_get_state(stream_) != PA_STREAM_READY;
    });
    // The operation must not call back into `outcome` once this returns.
    pa_operation_cancel(operation);
    // The cancel and unref happen on every path, including a timeout, before `outcome` goes out of
    // scope.
    pa_operation_unref(operation);
    // This check comes before the timeout check, so a device that disappears is reported as
    // removed rather than as a timeout.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return Status::failure(stream_ended_text());
    if (!answered) return Status::failure(pulse_timeout_text(kPulseAnswerTimeout));
    if (!outcome.success)
      return Status::failure("the sound server refused to start: " + describe_pulse_error(pa_context_errno(context_)));
    // Only from now on does report_error call on_error_. Failures before this point come back as a
    // Status instead.
    started_ = true;
    return Status::success();
  }

  void close() override {
    // Repeated calls, including the destructor after an explicit close(), do nothing.
    if (closed_) return;
    closed_ = true;
    if (loop_) {
      {
        LoopLock lock(loop_);
        // closing_ is set under the lock, so a callback that was waiting for the lock sees it and
        // neither delivers nor reports.
        closing_ = true;
        stop_stall_timer();
        if (stream_) {
          // Callbacks are detached before disconnecting, so the disconnect's own state changes
          // never call back into this object.
          pa_stream_set_read_callback(stream_, nullptr, nullptr);
          pa_stream_set_state_callback(stream_, nullptr, nullptr);
          pa_stream_disconnect(stream_);
          pa_stream_unref(stream_);
          stream_ = nullptr;
        }
        if (context_) {
          pa_context_set_state_callback(context_, nullptr, nullptr);
          pa_context_disconnect(context_);
          pa_context_unref(context_);
          context_ = nullptr;
        }
      }
      // Ends the capture thread: no callback runs after this.
      pa_threaded_mainloop_stop(loop_);
      // Freeing is only possible after stop(), once the loop's thread has ended.
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
    // The callbacks are released only after the capture thread is gone, so none can be running
    // while they are destroyed.
    on_data_ = nullptr;
    on_error_ = nullptr;
  }

 private:
  // Loop lock held. Waits for `done`, or until `deadline`; answers done().
  template <class Done>
  bool wait_until(Clock::time_point deadline, Done done) {
    // Alarm is on this stack frame. Its timer is freed before returning, so the timer callback
    // cannot touch it afterwards.
    struct Alarm {
      pa_threaded_mainloop* loop;
      bool rang = false;
    } alarm{loop_};
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + usec(deadline - Clock::now()),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
          auto* a = static_cast<Alarm*>(userdata);
          a->rang = true;
          pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    // Without a timer there is no bound on the wait, so the current state is answered at once.
    if (!timer) return done();
    while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop_);
    // pa_threaded_mainloop_wait drops the lock while it sleeps and takes it back on each signal,
    // from the state callbacks, play()'s cork callback or the alarm.
    pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
  }

  std::string stream_ended_text() const {
    // A context that is still good means only the stream ended, which points to the device rather
    // than the server.
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ? "the audio device was removed"
                                                              : "the connection to the sound server was lost";
  }

  // ---- capture thread (loop lock held) ----

  static void on_context_state(pa_context* context, void* userdata) {
    // The signal wakes any wait_until in open() or play(). Before play() succeeds, report_error
    // ignores the failure and the waiter reads the state itself.
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
      self->report_error("the connection to the sound server was lost");
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->report_error(self->stream_ended_text());
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Drains every fragment available now. pa_stream_drop must follow each successful peek, holes
    // included (null data with a nonzero size).
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data) self->deliver(data, bytes);  // no data: a hole in the recording, skipped
      pa_stream_drop(stream);
    }
  }

  void deliver(const void* data, std::size_t bytes) {
    if (failed_ || closing_) return;
    const auto now = Clock::now();
    // The stall timer starts only on the first delivery, so a source that never sends sound is not
    // treated as stalled.
    if (!last_data_) start_stall_timer(kStallLimit);
    last_data_ = now;
    // take() may return no samples, in which case on_data_ is not called.
    const std::span<const float> samples = frames_.take(data, bytes);
    if (!samples.empty() && on_data_) on_data_(samples);
  }

  void start_stall_timer(Clock::duration after) {
    // One timer is created per stream. check_stall reschedules it instead of creating more.
    stall_timer_ = pa_context_rttime_new(
        context_, pa_rtclock_now() + usec(after),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
          static_cast<PulseCaptureStream*>(userdata)->check_stall();
        },
        this);
  }

  void stop_stall_timer() {
    if (!stall_timer_) return;
    pa_threaded_mainloop_get_api(loop_)->time_free(stall_timer_);
    stall_timer_ = nullptr;
  }

  void check_stall() {
    if (failed_ || closing_ || !last_data_) return;
    const auto silent_for = Clock::now() - *last_data_;
    // With data 400 ms ago the stall check is not met, so the timer is restarted to fire 1100 ms
    // from now, exactly when the limit would be reached.
    if (silent_for >= kStallLimit) {
      report_error("the audio device stopped delivering sound");
      return;
    }
    pa_context_rttime_restart(context_, stall_timer_, pa_rtclock_now() + usec(kStallLimit - silent_for));
  }

  // A running stream reports its first failure only, and then delivers
  // nothing more; it stays open until the audio thread closes it.
  void report_error(const std::string& description) {
    // Reports once, never while closing, and never before play() has succeeded.
    if (failed_ || closing_ || !started_) return;
    failed_ = true;
    stop_stall_timer();
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      // The cork operation is fire-and-forget: its reference is dropped without waiting for an
      // answer.
      if (pa_operation* cork = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(cork);
    }
    if (on_error_) on_error_(description);
  }

  AudioDataCallback on_data_;    // loop
  AudioErrorCallback on_error_;  // loop
  SampleFrames frames_;          // loop
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;         // loop
  pa_stream* stream_ = nullptr;           // loop
  pa_time_event* stall_timer_ = nullptr;  // loop
  std::optional<Clock::time_point> last_data_;  // loop
  // started_ and failed_ gate report_error and deliver, keeping the callback contract of one error
  // and then silence.
  bool started_ = false;  // loop: play() succeeded
  bool failed_ = false;   // loop: a failure was reported
  bool closing_ = false;  // loop
  bool closed_ = false;   // audio thread
};

// The inputs among the sources, in the server's order.
std::vector<std::shared_ptr<AudioInputDevice>> input_devices_of(PulseSourceList& listed) {
  // Source records are moved out of `listed`, which is left emptied.
  std::vector<std::shared_ptr<AudioInputDevice>> out;
  for (PulseSourceInfo& source : listed.sources)
    if (!source.is_monitor) out.push_back(std::make_shared<PulseInputDevice>(std::move(source)));
  return out;
}

class PulseAudioBackend final : public AudioBackend {
 public:
  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() override {
    using Result = Expected<std::vector<std::shared_ptr<AudioInputDevice>>>;
    // Each call asks the server afresh, unlike known_input_devices.
    auto listed = query_pulse_sources();
    if (!listed) return Result::failure(listed.error());
    return input_devices_of(listed.value());
  }

  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> known_input_devices() override {
    using Result = Expected<std::vector<std::shared_ptr<AudioInputDevice>>>;
    // At start the server may answer late: the first list is waited for as
    // long as a one-off question would wait.
    auto known = watch_.sources(kPulseAnswerTimeout);
    if (!known) return Result::failure("no sound server is connected");
    return input_devices_of(*known);
  }

  // True only once the watch has received a source list at least once.
  bool has_known_input_devices() const override { return watch_.listed_once(); }

  std::shared_ptr<AudioInputDevice> default_input_device() override {
    auto listed = query_pulse_sources();
    // A failed query gives null rather than an error text.
    if (!listed) return nullptr;
    std::vector<PulseSourceInfo>& sources = listed.value().sources;
    const std::string& default_name = listed.value().default_source_name;
    PulseSourceInfo* first = nullptr;
    for (PulseSourceInfo& source : sources) {
      if (source.is_monitor) continue;
      // The server's default wins if it is an input. Otherwise the first input seen is used, and
      // with none the result is null.
      if (source.name == default_name) return std::make_shared<PulseInputDevice>(std::move(source));
      if (!first) first = &source;
    }
    // The server's default is a sink's monitor, or it names none.
    return first ? std::make_shared<PulseInputDevice>(std::move(*first)) : nullptr;
  }

  Expected<std::unique_ptr<AudioStream>> build_input_stream(const AudioInputDevice& device,
                                                            const AudioInputConfig& config, AudioDataCallback on_data,
                                                            AudioErrorCallback on_error) override {
    using Result = Expected<std::unique_ptr<AudioStream>>;
    // The device is assumed to have been made by this backend, since the cast is unchecked.
    const PulseSourceInfo& source = static_cast<const PulseInputDevice&>(device).source();
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    // A channel count above PA_CHANNELS_MAX becomes 0 so the spec fails validation instead of
    // being truncated by the cast, e.g. 300 would otherwise become 44.
    spec.channels = static_cast<std::uint8_t>(config.channels <= PA_CHANNELS_MAX ? config.channels : 0);
    spec.rate = config.sample_rate_hz;
    if (!pa_sample_spec_valid(&spec)) {
      return Result::failure("the device does not capture 32-bit float samples at " +
                             std::to_string(config.sample_rate_hz) + " Hz with " + std::to_string(config.channels) +
                             " channels");
    }
    // The source's own channel layout, so that the server does not remix.
    pa_channel_map map = source.channel_map;
    // If the source's map has a different channel count or is invalid, the default layout for
    // spec.channels is used instead.
    if (map.channels != spec.channels || !pa_channel_map_valid(&map))
      pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    auto stream = std::make_unique<PulseCaptureStream>(std::move(on_data), std::move(on_error), spec.channels,
                                                       spec.rate);
    const Status opened = stream->open(source.name, spec, map);
    // The unique_ptr's destruction runs close(), which frees whatever open() had built.
    if (!opened) return Result::failure(opened.error());  // the stream closes itself
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  PulseSourceWatch watch_;
};

}  // namespace

// The backend owns the PulseSourceWatch, so the watch is created here and kept for the backend's
// whole lifetime.
std::unique_ptr<AudioBackend> make_pulse_audio_backend() { return std::make_unique<PulseAudioBackend>(); }

}  // namespace gk
