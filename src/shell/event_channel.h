#pragma once
// The road of events to the page: emitters on any thread append to one
// ordered channel; the main thread takes them out in batches and hands each
// batch to the page in one call. At most two batches are in the page at once:
// the page reads the next while this side waits to hear that the last one ran,
// yet the main loop and the page never hold more than that of backlog, and
// other work (command calls, answers, input) gets its turn between batches
// however fast an engine writes.
//
// Answers that come from other threads while events are waiting join the same
// channel, so such an answer never overtakes an event its body sent first.
// Answers given on the main thread do not join it: they are posted straight
// to the main loop (below the priority of the event turns) and may reach the
// page before events still waiting here.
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
// A turn may hold nothing, e.g. while an answer waits for a batch in the page.
struct ChannelTurn {
  std::vector<std::function<void()>> answers;
  std::vector<ChannelEvent> events;
  // Nothing waits and nothing is in the page; no turn is scheduled any more.
  bool idle = false;
  // In the idle turn: the payload bytes carried since the channel was last idle.
  size_t carried_bytes = 0;
};

class EventChannel {
 public:
  struct Limits {
    size_t batch_events = 2048;     // events per call into the page
    size_t waiting_events = 16384;  // a producer that may wait waits above this
    size_t waiting_bytes = 64u << 20;  // ... or above this many payload bytes
    size_t batches_in_page = 2;     // batches handed over and not yet run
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

  // Main thread. Takes the next turn, and asks for another one when more can
  // be taken at once. A turn with events must be followed by `turn_done`.
  ChannelTurn take_turn();

  // Main thread, once the page ran the events of a turn (or they had nowhere
  // to go): schedules the next turn when work waits for it.
  void turn_done();

 private:
  struct Item {
    bool is_answer = false;
    ChannelEvent event;
    std::function<void()> answer;
  };

  bool over_limits() const;
  // Under the lock: whether a turn should be asked for now; if so it counts as asked.
  bool claim_turn();

  Limits limits_;
  std::function<void()> schedule_;
  std::mutex mutex_;
  std::condition_variable space_;
  std::deque<Item> items_;
  size_t queued_events_ = 0;
  size_t queued_bytes_ = 0;
  size_t carried_bytes_ = 0;
  bool turn_posted_ = false;
  size_t batches_in_page_ = 0;
};

}  // namespace vantorel
