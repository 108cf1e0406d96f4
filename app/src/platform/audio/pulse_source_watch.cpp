#include "pulse_source_watch.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <utility>

#include "pulse_client.h"

namespace gk {
namespace {

// How soon a lost or refused connection is tried again; the pause doubles
// with each failed attempt up to the longest. Each attempt costs about a
// millisecond of CPU, so with no server at all this stays far below 0.1 %.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{5000};
// How soon a listing that failed on a live connection is asked again.
constexpr std::chrono::milliseconds kListingRetry{1000};

}  // namespace

PulseSourceWatch::PulseSourceWatch() : retry_delay_(kFirstRetry) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) {
    connection_failed_ = true;  // no list, ever: the program lists no microphone
    return;
  }
  pa_threaded_mainloop_set_name(loop_, "audio devices");
  api_ = pa_threaded_mainloop_get_api(loop_);
  // Created disarmed; armed and re-armed as the connection needs.
  timer_ = api_->time_new(api_, nullptr, &PulseSourceWatch::on_timer, this);
  if (!timer_ || pa_threaded_mainloop_start(loop_) < 0) {
    if (timer_) api_->time_free(timer_);
    timer_ = nullptr;
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    connection_failed_ = true;
    return;
  }
  LoopLock lock(loop_);
  connect();
}

PulseSourceWatch::~PulseSourceWatch() {
  if (!loop_) return;
  {
    LoopLock lock(loop_);
    api_->time_free(timer_);
    timer_ = nullptr;
    // Closes the socket: nothing here waits for the server.
    drop_context();
  }
  // Ends the watch thread: no callback runs after this.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

std::optional<PulseSourceList> PulseSourceWatch::sources(std::chrono::milliseconds first_list_timeout) const {
  std::unique_lock lock(published_mutex_);
  published_changed_.wait_for(lock, first_list_timeout, [this] { return listed_once_ || connection_failed_; });
  return published_;
}

bool PulseSourceWatch::listed_once() const {
  std::lock_guard lock(published_mutex_);
  return listed_once_;
}

// ---- watch thread (loop lock held) ----------------------------------------

void PulseSourceWatch::connect() {
  set_connection_failed(false);  // readers wait for this attempt
  context_ = new_pulse_context(api_);
  if (!context_) {
    set_connection_failed(true);
    retry_later();
    return;
  }
  pa_context_set_state_callback(context_, &PulseSourceWatch::on_context_state, this);
  pa_context_set_subscribe_callback(context_, &PulseSourceWatch::on_change, this);
  arm_timer(kPulseAnswerTimeout);  // the server must accept within this
  // A server that is not there fails at once, here or through the state
  // callback; either way the connection is dropped and tried again later.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lose_connection(Loss::failed);
}

// Forgets the connection and the list, and tries again later. Does nothing
// when there is no connection (so a failure reported twice counts once).
void PulseSourceWatch::lose_connection(Loss loss) {
  if (!context_) return;
  drop_context();
  publish(std::nullopt);
  if (loss == Loss::failed) set_connection_failed(true);
  retry_later();
}

void PulseSourceWatch::drop_context() {
  if (!context_) return;
  // Disconnecting cancels every question under way: their callbacks never run.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  refreshing_ = false;
  refresh_again_ = false;
}

void PulseSourceWatch::arm_timer(std::chrono::milliseconds after) {
  // The loop turns this wall-clock moment into monotonic time at once.
  struct timeval when;
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(after.count()) * PA_USEC_PER_MSEC);
  api_->time_restart(timer_, &when);
}

void PulseSourceWatch::retry_later() {
  arm_timer(retry_delay_);
  retry_delay_ = std::min(retry_delay_ * 2, kLongestRetry);
}

void PulseSourceWatch::on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* self = static_cast<PulseSourceWatch*>(userdata);
  self->api_->time_restart(self->timer_, nullptr);
  if (!self->context_) {
    self->connect();
  } else if (pa_context_get_state(self->context_) != PA_CONTEXT_READY) {
    self->lose_connection(Loss::not_accepted_in_time);  // the server may be stopped or still starting
  } else {
    self->refresh();  // the last listing failed
  }
}

void PulseSourceWatch::on_context_state(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseSourceWatch*>(userdata);
  if (context != self->context_) return;
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    self->api_->time_restart(self->timer_, nullptr);
    self->retry_delay_ = kFirstRetry;
    // Sources come and go and change their description; the server's
    // default source is a change of the server.
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr);
    if (!subscribed) {
      self->lose_connection(Loss::failed);
      return;
    }
    pa_operation_unref(subscribed);
    self->refresh();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    self->lose_connection(Loss::failed);
  }
}

void PulseSourceWatch::on_change(pa_context* context, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
  auto* self = static_cast<PulseSourceWatch*>(userdata);
  if (context == self->context_) self->refresh();
}

// Lists every source and asks for the default, as a one-off question does;
// a change that comes meanwhile makes it list again once this is done.
void PulseSourceWatch::refresh() {
  if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
  if (refreshing_) {
    refresh_again_ = true;
    return;
  }
  pending_ = PulseSourceList{};
  sources_done_ = false;
  server_done_ = false;
  refresh_failed_ = false;
  refresh_again_ = false;

  pa_operation* sources = pa_context_get_source_info_list(
      context_,
      [](pa_context* context, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseSourceWatch*>(userdata);
        if (context != self->context_ || !self->refreshing_) return;
        if (eol < 0) self->refresh_failed_ = true;
        if (eol != 0) {
          self->sources_done_ = true;
          self->finish_refresh();
          return;
        }
        if (info) self->pending_.sources.push_back(to_pulse_source_info(*info));
      },
      this);
  if (!sources) {
    arm_timer(kListingRetry);
    return;
  }
  pa_operation_unref(sources);
  refreshing_ = true;

  pa_operation* server = pa_context_get_server_info(
      context_,
      [](pa_context* context, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<PulseSourceWatch*>(userdata);
        if (context != self->context_ || !self->refreshing_) return;
        if (!info) {
          self->refresh_failed_ = true;
        } else if (info->default_source_name) {
          self->pending_.default_source_name = info->default_source_name;
        }
        self->server_done_ = true;
        self->finish_refresh();
      },
      this);
  if (server) {
    pa_operation_unref(server);
  } else {
    refresh_failed_ = true;
    server_done_ = true;
  }
}

void PulseSourceWatch::finish_refresh() {
  if (!sources_done_ || !server_done_) return;
  refreshing_ = false;
  if (refresh_failed_) {
    // Most likely the server took too long to answer: keep the last list and
    // ask again a little later.
    arm_timer(kListingRetry);
    return;
  }
  publish(std::move(pending_));
  pending_ = PulseSourceList{};
  if (refresh_again_) refresh();
}

void PulseSourceWatch::publish(std::optional<PulseSourceList> list) {
  {
    std::lock_guard lock(published_mutex_);
    if (list) listed_once_ = true;
    published_ = std::move(list);
  }
  published_changed_.notify_all();
}

void PulseSourceWatch::set_connection_failed(bool failed) {
  {
    std::lock_guard lock(published_mutex_);
    connection_failed_ = failed;
  }
  published_changed_.notify_all();
}

}  // namespace gk
