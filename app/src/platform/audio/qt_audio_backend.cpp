#include "qt_audio_backend.h"

#include "pulse_default_source.h"
#include "sample_sink.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace gk {
namespace {

std::string describe(QAudio::Error error) {
  switch (error) {
    case QAudio::NoError: return "no error";
    case QAudio::OpenError: return "the audio device could not be opened";
    case QAudio::IOError: return "the audio device stopped delivering sound (it was removed or failed)";
    case QAudio::UnderrunError: return "the audio device is not delivering sound fast enough";
    case QAudio::FatalError: return "the audio device failed and cannot be used";
  }
  return "unknown audio error";
}

class QtInputDevice final : public AudioInputDevice {
 public:
  explicit QtInputDevice(QAudioDevice device) : device_(std::move(device)) {}

  Expected<std::string> name() const override {
    const QString description = device_.description();
    if (description.isEmpty()) return Expected<std::string>::failure("the device has no name");
    return description.toStdString();
  }

  Expected<AudioInputConfig> default_input_config() const override {
    if (device_.isNull()) return Expected<AudioInputConfig>::failure("the device is gone");
    const QAudioFormat preferred = device_.preferredFormat();
    if (preferred.channelCount() <= 0 || preferred.sampleRate() <= 0)
      return Expected<AudioInputConfig>::failure("the device offers no input format");
    return AudioInputConfig{static_cast<std::uint16_t>(std::min(preferred.channelCount(), 65535)),
                            static_cast<std::uint32_t>(preferred.sampleRate())};
  }

  const QAudioDevice& qt_device() const { return device_; }

 private:
  QAudioDevice device_;
};

class QtAudioStream final : public AudioStream {
 public:
  QtAudioStream(const QAudioDevice& device, const QAudioFormat& format, AudioDataCallback on_data,
                AudioErrorCallback on_error)
      : on_error_(std::move(on_error)) {
    thread_.setObjectName(QStringLiteral("audio capture"));
    thread_.start();
    context_.moveToThread(&thread_);
    run_on_thread([&] {
      const int frames = std::max(1, format.sampleRate() / 100);  // about 10 ms
      sink_ = new SampleSink(std::move(on_data), format.channelCount(), static_cast<std::size_t>(frames));
      sink_->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
      source_ = new QAudioSource(device, format);
      source_->setBufferSize(static_cast<qsizetype>(format.bytesForFrames(frames)));
      QObject::connect(source_, &QAudioSource::stateChanged, &context_, [this](QAudio::State state) {
        if (state != QAudio::StoppedState) return;
        const QAudio::Error error = source_->error();
        if (error != QAudio::NoError) report_error(describe(error));
      });
      // The sound server does not always tell the source that its device went
      // away: a removed device's stream may be moved to another device, or
      // killed without a state change. Watch for both.
      watchdog_ = new QTimer();
      watchdog_->setInterval(kWatchInterval);
      QObject::connect(watchdog_, &QTimer::timeout, &context_, [this, id = device.id()] { watch(id); });
    });
  }

  ~QtAudioStream() override { close(); }

  Status play() override {
    Status result = Status::success();
    run_on_thread([&] {
      source_->start(sink_);
      const QAudio::Error error = source_->error();
      if (error != QAudio::NoError || source_->state() == QAudio::StoppedState) {
        closing_ = true;  // a failed start is reported to the caller, not as a stream error
        result = Status::failure(describe(error == QAudio::NoError ? QAudio::OpenError : error));
        return;
      }
      watchdog_->start();
    });
    return result;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    QThread* const caller = QThread::currentThread();
    run_on_thread([&] {
      closing_ = true;
      delete watchdog_;
      watchdog_ = nullptr;
      source_->stop();
      delete source_;
      source_ = nullptr;
      sink_->release();
      delete sink_;
      sink_ = nullptr;
      // Hand the context back so that it is destroyed on the thread that owns it.
      context_.moveToThread(caller);
    });
    thread_.quit();
    thread_.wait();
    on_error_ = nullptr;
  }

 private:
  // Runs `task` on the capture thread and waits for it.
  template <class F>
  void run_on_thread(F&& task) {
    QMetaObject::invokeMethod(&context_, std::forward<F>(task), Qt::BlockingQueuedConnection);
  }

  static constexpr std::chrono::milliseconds kWatchInterval{200};
  // Capture stalls this long after sound has flowed only when the device failed.
  static constexpr std::chrono::milliseconds kStallLimit{1500};

  // Capture thread.
  void watch(const QByteArray& device_id) {
    if (closing_ || error_reported_) return;
    bool present = false;
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) present = present || d.id() == device_id;
    if (!present) {
      report_error("the audio device was removed");
      return;
    }
    const auto last = sink_->last_data();
    if (last && std::chrono::steady_clock::now() - *last > kStallLimit)
      report_error("the audio device stopped delivering sound");
  }

  // Capture thread. A stream reports at most one failure.
  void report_error(const std::string& description) {
    if (closing_ || error_reported_) return;
    error_reported_ = true;
    if (watchdog_) watchdog_->stop();
    if (on_error_) on_error_(description);
    // A failed stream delivers nothing more (a removed device's stream may
    // have been moved to another device by the sound server); it stays open
    // until the audio thread closes it.
    if (source_) source_->stop();
  }

  QThread thread_;
  QObject context_;  // lives on thread_; target of the blocking calls
  QTimer* watchdog_ = nullptr;
  QAudioSource* source_ = nullptr;
  SampleSink* sink_ = nullptr;
  AudioErrorCallback on_error_;
  bool closing_ = false;         // capture thread only
  bool error_reported_ = false;  // capture thread only
  bool closed_ = false;          // audio thread only
};

class QtAudioBackend final : public AudioBackend {
 public:
  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() override {
    std::vector<std::shared_ptr<AudioInputDevice>> out;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
      out.push_back(std::make_shared<QtInputDevice>(device));
    return out;
  }

  std::shared_ptr<AudioInputDevice> default_input_device() override {
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty()) return nullptr;
    // The server's own default, found among the inputs by id. When the
    // server cannot say, or its default is not an input Qt offers (a sink's
    // monitor), the first input stands in, as Qt itself would choose.
    if (const auto name = pulse_default_source_name()) {
      for (const QAudioDevice& device : inputs)
        if (device.id() == QByteArray::fromStdString(*name)) return std::make_shared<QtInputDevice>(device);
    }
    return std::make_shared<QtInputDevice>(inputs.first());
  }

  Expected<std::unique_ptr<AudioStream>> build_input_stream(const AudioInputDevice& device,
                                                            const AudioInputConfig& config, AudioDataCallback on_data,
                                                            AudioErrorCallback on_error) override {
    const QAudioDevice& qt_device = static_cast<const QtInputDevice&>(device).qt_device();
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(config.sample_rate_hz));
    format.setChannelCount(config.channels);
    format.setSampleFormat(QAudioFormat::Float);
    if (qt_device.isNull()) return Expected<std::unique_ptr<AudioStream>>::failure("the device is gone");
    if (!qt_device.isFormatSupported(format)) {
      return Expected<std::unique_ptr<AudioStream>>::failure(
          "the device does not capture 32-bit float samples at " + std::to_string(config.sample_rate_hz) +
          " Hz with " + std::to_string(config.channels) + " channels");
    }
    return std::unique_ptr<AudioStream>(
        std::make_unique<QtAudioStream>(qt_device, format, std::move(on_data), std::move(on_error)));
  }
};

}  // namespace

std::unique_ptr<AudioBackend> make_qt_audio_backend() {
  // Touch the device list on this (the main) thread first; see the header.
  (void)QMediaDevices::audioInputs();
  return std::make_unique<QtAudioBackend>();
}

}  // namespace gk
