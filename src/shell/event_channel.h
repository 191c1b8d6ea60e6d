#pragma once
// The road of events to the page: emitters on any thread append to one
// ordered channel; the main thread takes them out in batches, hands a batch to
// the page in one call and takes the next batch only once the page has run
// the last one. So the main loop and the page never hold more than one batch
// of backlog, and other work (command calls, answers, input) gets its turn
// between batches however fast an engine writes.
//
// Answers that come from other threads while events are waiting join the same
// channel, so a command's answer never overtakes an event its body sent first.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel {

struct ChannelEvent {
  std::string name;
  std::string payload_json;
};

// What the main thread takes out in one turn: answers whose events were all
// delivered, then up to a batch of events (in order), never both interleaved.
struct ChannelTurn {
  std::vector<std::function<void()>> answers;
  std::vector<ChannelEvent> events;
  // In the empty turn that marks the channel idle: the payload bytes carried
  // since it was last idle.
  size_t carried_bytes = 0;
};

class EventChannel {
 public:
  struct Limits {
    size_t batch_events = 2048;     // events per call into the page
    size_t waiting_events = 16384;  // a producer that may wait waits above this
    size_t waiting_bytes = 64u << 20;  // ... or above this many payload bytes
  };

  // `schedule` is called (from any thread, without the channel's lock) when
  // work waits and no turn is scheduled; it must make the main thread call
  // `take_turn` soon.
  EventChannel(Limits limits, std::function<void()> schedule);

  // Any thread. A producer that `may_wait` (never the main thread) waits
  // while the channel is over its limits, so a fast engine is slowed to the
  // page's pace instead of filling memory.
  void push_event(ChannelEvent event, bool may_wait);

  // Any thread. True when the answer was queued behind waiting events; false
  // when nothing waits, and the caller completes it its own way.
  bool push_answer_if_busy(std::function<void()>& finish);

  // Main thread. Takes the next turn. An empty turn means the channel is idle
  // and no turn is scheduled any more.
  ChannelTurn take_turn();

  // Main thread, after the page ran the events of the last turn (or there was
  // nothing to deliver): schedules the next turn when work waits.
  void turn_done();

 private:
  struct Item {
    bool is_answer = false;
    ChannelEvent event;
    std::function<void()> answer;
  };

  bool over_limits() const;

  Limits limits_;
  std::function<void()> schedule_;
  std::mutex mutex_;
  std::condition_variable space_;
  std::deque<Item> items_;
  size_t queued_events_ = 0;
  size_t queued_bytes_ = 0;
  size_t carried_bytes_ = 0;
  bool scheduled_ = false;  // a turn is posted, or its events are in the page
};

}  // namespace vantorel
