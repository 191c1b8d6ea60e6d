/*
 * One deque under one mutex holds events and answers in arrival order. `claim_turn` decides, under
 * the lock, whether to ask for a turn; `turn_posted_` keeps at most one turn scheduled, and
 * `batches_in_page_` counts batches handed to the page and not yet reported by `turn_done`.
 * `schedule_` is always called after the lock is released. Producers blocked on `space_` are woken
 * after each `take_turn` and `turn_done`.
 */
#include "shell/event_channel.h"

#include <utility>

namespace vantorel {

EventChannel::EventChannel(Limits limits, std::function<void()> schedule)
    : limits_(limits), schedule_(std::move(schedule)) {}

bool EventChannel::over_limits() const {
  // Checked before an event is added, so the last admitted event may reach the limit: at 16383
  // waiting events one more goes in, making 16384.
  return queued_events_ >= limits_.waiting_events || queued_bytes_ >= limits_.waiting_bytes;
}

bool EventChannel::claim_turn() {
  // The flag is cleared only when the scheduled turn runs, so repeated pushes ask for one turn,
  // not many.
  if (turn_posted_ || items_.empty()) return false;
  // An answer waits until every batch before it has run in the page.
  bool takeable = items_.front().is_answer ? batches_in_page_ == 0 : batches_in_page_ < limits_.batches_in_page;
  if (!takeable) return false;
  turn_posted_ = true;
  return true;
}

void EventChannel::push_event(ChannelEvent event, bool may_wait) {
  bool schedule_now;
  {
    std::unique_lock lock(mutex_);
    // The wait comes before the event is counted; the main thread passes false and never blocks
    // here.
    if (may_wait) space_.wait(lock, [&] { return !over_limits(); });
    queued_events_ += 1;
    queued_bytes_ += event.payload_json.size();
    items_.push_back(Item{false, std::move(event), {}});
    schedule_now = claim_turn();
  }
  if (schedule_now) schedule_();
}

bool EventChannel::push_answer_if_busy(std::function<void()>& finish) {
  bool schedule_now;
  {
    std::lock_guard lock(mutex_);
    // Nothing queued, posted or in the page: the caller answers its own way.
    if (!turn_posted_ && batches_in_page_ == 0 && items_.empty()) return false;
    // `finish` is moved from the caller's variable only here; on false the caller still holds it
    // and posts it itself.
    items_.push_back(Item{true, {}, std::move(finish)});
    schedule_now = claim_turn();
  }
  if (schedule_now) schedule_();
  return true;
}

ChannelTurn EventChannel::take_turn() {
  ChannelTurn turn;
  bool schedule_now;
  {
    std::lock_guard lock(mutex_);
    turn_posted_ = false;
    // Answers leave only with no batch in the page. With E1 E2 A E3 queued, the first turn takes
    // E1 E2; A then waits until `turn_done`, and the next turn takes A, then E3.
    if (batches_in_page_ == 0) {
      while (!items_.empty() && items_.front().is_answer) {
        turn.answers.push_back(std::move(items_.front().answer));
        items_.pop_front();
      }
    }
    if (batches_in_page_ < limits_.batches_in_page) {
      // Stops at the first answer, so no event queued after an answer overtakes it.
      while (!items_.empty() && !items_.front().is_answer && turn.events.size() < limits_.batch_events) {
        queued_events_ -= 1;
        queued_bytes_ -= items_.front().event.payload_json.size();
        carried_bytes_ += items_.front().event.payload_json.size();
        turn.events.push_back(std::move(items_.front().event));
        items_.pop_front();
      }
    }
    if (!turn.events.empty()) batches_in_page_ += 1;
    // Idle only when nothing waits and nothing is in the page; the carried bytes restart from
    // zero.
    if (turn.answers.empty() && turn.events.empty() && items_.empty() && batches_in_page_ == 0) {
      turn.idle = true;
      turn.carried_bytes = std::exchange(carried_bytes_, 0);
    }
    schedule_now = claim_turn();
  }
  space_.notify_all();
  if (schedule_now) schedule_();
  return turn;
}

void EventChannel::turn_done() {
  bool schedule_now;
  {
    std::lock_guard lock(mutex_);
    if (batches_in_page_ > 0) batches_in_page_ -= 1;
    schedule_now = claim_turn();
  }
  space_.notify_all();
  if (schedule_now) schedule_();
}

}  // namespace vantorel
