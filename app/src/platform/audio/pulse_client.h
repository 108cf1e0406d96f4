// What every connection of the program to the sound server shares.
#pragma once

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <string>

namespace gk {

// How long the program waits for the sound server to answer before it treats
// the server as unavailable.
inline constexpr std::chrono::milliseconds kPulseAnswerTimeout{2000};

// Holds a threaded main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A new, unconnected context that names the program to the server, or null.
pa_context* new_pulse_context(pa_mainloop_api* api);

// The text of a libpulse error code.
std::string describe_pulse_error(int error);

// "the sound server did not answer within N ms".
std::string pulse_timeout_text(std::chrono::milliseconds timeout);

}  // namespace gk
