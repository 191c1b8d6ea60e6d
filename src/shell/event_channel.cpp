#include "shell/event_channel.h"

#include <utility>

namespace vantorel {

EventChannel::EventChannel(Limits limits, std::function<void()> schedule)
    : limits_(limits), schedule_(std::move(schedule)) {}

bool EventChannel::over_limits() const {
  return queued_events_ >= limits_.waiting_events || queued_bytes_ >= limits_.waiting_bytes;
}

void EventChannel::push_event(ChannelEvent event, bool may_wait) {
  bool schedule_now = false;
  {
    std::unique_lock lock(mutex_);
    if (may_wait) space_.wait(lock, [&] { return !over_limits(); });
    queued_events_ += 1;
    queued_bytes_ += event.payload_json.size();
    items_.push_back(Item{false, std::move(event), {}});
    if (!scheduled_) scheduled_ = schedule_now = true;
  }
  if (schedule_now) schedule_();
}

bool EventChannel::push_answer_if_busy(std::function<void()>& finish) {
  std::lock_guard lock(mutex_);
  // Not scheduled means nothing is queued and nothing is in the page.
  if (!scheduled_) return false;
  items_.push_back(Item{true, {}, std::move(finish)});
  return true;
}

ChannelTurn EventChannel::take_turn() {
  ChannelTurn turn;
  {
    std::lock_guard lock(mutex_);
    while (!items_.empty() && items_.front().is_answer) {
      turn.answers.push_back(std::move(items_.front().answer));
      items_.pop_front();
    }
    while (!items_.empty() && !items_.front().is_answer && turn.events.size() < limits_.batch_events) {
      queued_events_ -= 1;
      queued_bytes_ -= items_.front().event.payload_json.size();
      carried_bytes_ += items_.front().event.payload_json.size();
      turn.events.push_back(std::move(items_.front().event));
      items_.pop_front();
    }
    if (turn.answers.empty() && turn.events.empty()) {
      scheduled_ = false;
      turn.carried_bytes = std::exchange(carried_bytes_, 0);
    }
  }
  space_.notify_all();
  return turn;
}

void EventChannel::turn_done() {
  bool schedule_now = false;
  {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      scheduled_ = false;
    } else {
      schedule_now = true;
    }
  }
  space_.notify_all();
  if (schedule_now) schedule_();
}

}  // namespace vantorel
