// Microphone capture straight from the sound server, through libpulse's
// asynchronous API (PulseAudio, or PipeWire's pulse server).
#pragma once

#include <memory>

#include "audio/audio_backend.h"

namespace gk {

// The capture backend of the program. Any thread may make it and destroy it
// (destroying it never waits for the server).
//
// Devices are the server's sources that are not the monitor of a sink, in the
// server's order; a device's display name is the source's description. The
// default device is the server's default source (the first device when that
// is a monitor or the server names none). input_devices(),
// default_input_device() and a device's default_input_config() each ask the
// server on a short connection of their own that gives up after 2 s.
// known_input_devices() asks nothing: it reads the list that the backend
// keeps current on a connection of its own from the server's change
// notifications (see PulseSourceWatch). That list follows the server a few
// milliseconds late, keeps its last state while the server does not answer,
// is a failure while no server is connected, and comes back with a new one.
// Until that connection has brought a first list, known_input_devices()
// waits for it, at most 2 s (a server still starting answers late); a
// connection that fails outright (no server) ends the wait at once. Once a
// list has been known (has_known_input_devices()) it never waits.
//
// Each stream has its own connection and its own capture thread (a libpulse
// threaded main loop named "audio capture"). It records 32-bit float samples
// with the source's own channel count and rate, in fragments of about 10 ms,
// and is pinned to its source: when the source goes away the server ends the
// stream rather than moving it to another one, and the stream reports
// "the audio device was removed" at once; a lost server reports "the
// connection to the sound server was lost"; a stream that delivered sound and
// then delivers nothing for 1.5 s reports "the audio device stopped
// delivering sound". A stream reports at most one failure and delivers
// nothing after it. Building a stream connects it to its source (corked);
// play() starts the sound; each waits at most 2 s for the server. close()
// disconnects and ends the capture thread before it returns.
std::unique_ptr<AudioBackend> make_pulse_audio_backend();

}  // namespace gk
