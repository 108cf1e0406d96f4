// Microphone capture on Qt Multimedia.
#pragma once

#include <memory>

#include "audio/audio_backend.h"

namespace gk {

// The capture backend of the program. Call on the main thread once the
// QCoreApplication exists: the media devices are first touched here so that
// Qt's device tracking lives on the thread that runs the event loop.
//
// Devices are the inputs of QMediaDevices (display name = description;
// monitor sources are not listed); the default one is the input whose id is
// the sound server's default source (Qt's own choice names the first input
// whatever the default is). Each stream captures 32-bit float
// samples in buffers of about 10 ms on a thread of its own with its own event
// loop; close() stops capture and joins that thread.
std::unique_ptr<AudioBackend> make_qt_audio_backend();

}  // namespace gk
