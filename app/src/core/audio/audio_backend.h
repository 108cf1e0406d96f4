// Microphone capture as the core sees it. The platform layer implements it on
// the sound server's client library; tests implement it with a fake that
// feeds generated buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace gk {

// The format a device offers by default for input.
struct AudioInputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate_hz = 0;
};

// One input device as the backend lists it. The object stays valid after the
// device disappears; its operations then fail. Any thread.
class AudioInputDevice {
 public:
  virtual ~AudioInputDevice() = default;
  // The display name shown to the user and used as the device's id, or a
  // failure when the device cannot report it.
  virtual Expected<std::string> name() const = 0;
  // The device's default input channel count and sample rate, or a failure.
  virtual Expected<AudioInputConfig> default_input_config() const = 0;
};

// Called once per captured buffer with every sample of it, channels
// interleaved, on the stream's capture thread; never twice at once.
using AudioDataCallback = std::function<void(std::span<const float> samples)>;
// Called on the capture thread when the running stream fails, with the
// backend's human-readable description of the failure.
using AudioErrorCallback = std::function<void(const std::string& description)>;

// An open capture stream. Created unstarted by AudioBackend::build_input_stream.
// Owned and driven by the audio thread only.
class AudioStream {
 public:
  // Destroying an open stream closes it (see close()).
  virtual ~AudioStream() = default;
  // Starts capture; a failure carries the backend's description.
  virtual Status play() = 0;
  // Stops capture and waits until the capture thread has ended: no callback
  // runs once this returns, and the callbacks are released. Idempotent.
  virtual void close() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // The devices that offer audio input, in the backend's order, or a failure.
  // Asks the sound system, which may take a while. Audio thread.
  virtual Expected<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() = 0;
  // The same devices as the backend last learned of them, without asking the
  // sound system. Until the backend has learned of a first list it waits for
  // one (a sound system still starting answers late), at most the backend's
  // bound for an answer (a couple of seconds), and not at all once the sound
  // system is found missing; after that it never waits, also while the sound
  // system does not answer. A failure when it knows of no list (no sound
  // system reached). list_microphones: on the main thread once
  // has_known_input_devices(), before that on a background task's thread.
  virtual Expected<std::vector<std::shared_ptr<AudioInputDevice>>> known_input_devices() = 0;
  // Whether the backend has learned of a first list, so that
  // known_input_devices() no longer waits. Once true, stays true. Never
  // waits. Any thread.
  virtual bool has_known_input_devices() const = 0;
  // The system's default input device, or nullptr when there is none.
  // Audio thread.
  virtual std::shared_ptr<AudioInputDevice> default_input_device() = 0;
  // Builds an unstarted stream of 32-bit float samples with the given channel
  // count and sample rate. Audio thread.
  virtual Expected<std::unique_ptr<AudioStream>> build_input_stream(const AudioInputDevice& device,
                                                                    const AudioInputConfig& config,
                                                                    AudioDataCallback on_data,
                                                                    AudioErrorCallback on_error) = 0;
};

}  // namespace gk
