// A capture backend for tests: devices are plain records, streams record what
// happens to them in a shared log, and a test feeds buffers or failures into
// the open stream through the callbacks the audio thread handed over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_backend.h"

namespace gk::test {

class FakeInputDevice final : public AudioInputDevice {
 public:
  FakeInputDevice(std::optional<std::string> display_name, Expected<AudioInputConfig> config)
      : display_name_(std::move(display_name)), config_(std::move(config)) {}
  Expected<std::string> name() const override {
    if (!display_name_) return Expected<std::string>::failure("device name unavailable");
    return *display_name_;
  }
  Expected<AudioInputConfig> default_input_config() const override { return config_; }
  // The name written into the backend's log ("?" for a nameless device).
  std::string label() const { return display_name_.value_or("?"); }

 private:
  std::optional<std::string> display_name_;
  Expected<AudioInputConfig> config_;
};

class FakeAudioBackend final : public AudioBackend {
 public:
  // Adds a device at the end of the listing. A nameless device fails name().
  std::shared_ptr<FakeInputDevice> add_device(std::optional<std::string> name,
                                              Expected<AudioInputConfig> config = AudioInputConfig{2, 48000}) {
    auto device = std::make_shared<FakeInputDevice>(std::move(name), std::move(config));
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
    return device;
  }
  void set_default(std::shared_ptr<FakeInputDevice> device) {
    std::lock_guard lock(mutex_);
    default_ = std::move(device);
  }
  void set_listing_fails(bool fails) {
    std::lock_guard lock(mutex_);
    listing_fails_ = fails;
  }
  // The next builds / plays fail with this description while set.
  void set_build_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    build_error_ = std::move(error);
  }
  void set_play_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    play_error_ = std::move(error);
  }

  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() override {
    std::lock_guard lock(mutex_);
    ++asked_;
    return devices_locked();
  }
  // A fake has nothing to wait for: what it knows is what it has.
  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> known_input_devices() override {
    std::lock_guard lock(mutex_);
    return devices_locked();
  }
  bool has_known_input_devices() const override { return true; }
  // How often input_devices(), the listing that asks the sound system, was
  // called.
  int times_asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::shared_ptr<AudioInputDevice> default_input_device() override {
    std::lock_guard lock(mutex_);
    return default_;
  }
  Expected<std::unique_ptr<AudioStream>> build_input_stream(const AudioInputDevice& device,
                                                            const AudioInputConfig& config, AudioDataCallback on_data,
                                                            AudioErrorCallback on_error) override {
    const std::string label = static_cast<const FakeInputDevice&>(device).label();
    std::lock_guard lock(mutex_);
    record_locked("build " + label + " " + std::to_string(config.channels) + "ch " +
                  std::to_string(config.sample_rate_hz) + "Hz");
    if (build_error_) return Expected<std::unique_ptr<AudioStream>>::failure(*build_error_);
    auto stream = std::make_unique<Stream>(*this, label, std::move(on_data), std::move(on_error));
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  // Hands a buffer to the playing stream's data callback, as a capture thread
  // would. False when no stream is playing.
  bool feed(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    live_->on_data(samples);
    return true;
  }
  // Reports a failure of the playing stream.
  bool fail(const std::string& description) {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    live_->on_error(description);
    return true;
  }
  bool playing() const {
    std::lock_guard lock(mutex_);
    return live_ != nullptr;
  }

  // Everything that happened to streams, in order: "build <name> <c>ch <r>Hz",
  // "play <name>", "close <name>".
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  // Waits (bounded) until the log holds at least `count` entries.
  bool wait_for_log_size(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
  }

 private:
  class Stream final : public AudioStream {
   public:
    Stream(FakeAudioBackend& backend, std::string label, AudioDataCallback data, AudioErrorCallback error)
        : backend_(backend), label_(std::move(label)), on_data(std::move(data)), on_error(std::move(error)) {}
    ~Stream() override { close(); }
    Status play() override {
      std::lock_guard lock(backend_.mutex_);
      backend_.record_locked("play " + label_);
      if (backend_.play_error_) return Status::failure(*backend_.play_error_);
      backend_.live_ = this;
      return Status::success();
    }
    void close() override {
      std::lock_guard lock(backend_.mutex_);
      if (closed_) return;
      closed_ = true;
      if (backend_.live_ == this) backend_.live_ = nullptr;
      on_data = nullptr;
      on_error = nullptr;
      backend_.record_locked("close " + label_);
    }

    FakeAudioBackend& backend_;
    std::string label_;
    AudioDataCallback on_data;
    AudioErrorCallback on_error;
    bool closed_ = false;
  };

  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> devices_locked() const {
    if (listing_fails_) return Expected<std::vector<std::shared_ptr<AudioInputDevice>>>::failure("no host");
    return std::vector<std::shared_ptr<AudioInputDevice>>(devices_.begin(), devices_.end());
  }

  void record_locked(std::string entry) {
    log_.push_back(std::move(entry));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<FakeInputDevice>> devices_;
  std::shared_ptr<FakeInputDevice> default_;
  bool listing_fails_ = false;
  int asked_ = 0;
  std::optional<std::string> build_error_;
  std::optional<std::string> play_error_;
  Stream* live_ = nullptr;
  std::vector<std::string> log_;
};

}  // namespace gk::test
