/*
 * Tests EventChannel, which queues events and answers sent by worker code and hands them to the
 * main thread in turns. The channel asks for a turn through the callback given at construction.
 * take_turn then returns a batch of events, any answers now due, or an idle mark. turn_done tells
 * the channel that a batch has left the page, and the channel may then ask for the next turn
 * itself. The cases check event order and batch sizes, how many turns are asked for, when answers
 * are released, blocking producers, byte counts and the limit on batches held in the page at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_channel.h"

using namespace vantorel;

namespace {

// Stands in for the main loop: counts how often a turn was asked for.
struct Loop {
  // Atomic because in the producer test the callback can fire from the pushing thread while the
  // test thread reads the count.
  std::atomic<int> scheduled{0};
  EventChannel channel;
  // Members are built in declaration order, so the counter exists before the channel that may call
  // back into it.
  explicit Loop(EventChannel::Limits limits) : channel(limits, [this] { scheduled += 1; }) {}
};

// What the main thread does with turns until the channel is idle: answers
// run as they come, events are "delivered" and their turn is done at once.
// Delivered payloads are appended to `seen`, where the answers write too.
void drain_into(EventChannel& channel, std::vector<std::string>& seen, std::vector<size_t>* batch_sizes = nullptr) {
  for (;;) {
    ChannelTurn turn = channel.take_turn();
    if (turn.idle) return;
    for (auto& answer : turn.answers) answer();
    for (auto& event : turn.events) seen.push_back(event.payload_json);
    // Only a turn that carried events put a batch in the page, so only such a turn is followed by
    // turn_done; a turn of answers alone goes straight back to take_turn.
    if (turn.events.empty()) continue;
    // With a batch limit of 3, seven events record 3, 3 and 1.
    if (batch_sizes) batch_sizes->push_back(turn.events.size());
    channel.turn_done();
  }
}

std::vector<std::string> drain(EventChannel& channel, std::vector<size_t>* batch_sizes = nullptr) {
  std::vector<std::string> seen;
  drain_into(channel, seen, batch_sizes);
  return seen;
}

}  // namespace

// Trace: the first of the seven pushes asks for a turn (1). The turn_done after each of the first
// two batches asks for another (2, 3). The turn_done after the last batch finds nothing waiting
// and asks for none. The push after idle asks again (4).
TEST(EventChannel, EventsComeOutInOrderInBatchesAndATurnIsAskedForOncePerBusySpell) {
  Loop loop({/*batch_events=*/3, /*waiting_events=*/100, /*waiting_bytes=*/1 << 20});
  for (int i = 0; i < 7; ++i) loop.channel.push_event({"ffmpeg-line", std::to_string(i)}, false);
  EXPECT_EQ(loop.scheduled, 1);
  std::vector<size_t> sizes;
  EXPECT_EQ(drain(loop.channel, &sizes), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
  // turn_done asked for the next turns itself; once idle, a new event asks again
  EXPECT_EQ(loop.scheduled, 3);
  loop.channel.push_event({"ffmpeg-line", "7"}, false);
  EXPECT_EQ(loop.scheduled, 4);
}

// push_answer_if_busy returns false when nothing is queued or in the page, and the caller must
// then answer on its own. Otherwise the channel keeps the answer until every event pushed before
// it has been delivered.
TEST(EventChannel, AnAnswerWaitsBehindTheEventsSentBeforeItAndOnlyThen) {
  Loop loop({2, 100, 1 << 20});
  std::function<void()> idle_answer = [] {};
  EXPECT_FALSE(loop.channel.push_answer_if_busy(idle_answer)) << "nothing waits: the caller answers at once";

  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) loop.channel.push_event({"ffmpeg-line", std::to_string(i)}, false);
  std::function<void()> answer = [&] { order.push_back("answer"); };
  EXPECT_TRUE(loop.channel.push_answer_if_busy(answer));
  loop.channel.push_event({"ffmpeg-line", "3"}, false);
  drain_into(loop.channel, order);
  // the answer runs after every event sent before it, and before the ones sent after it
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "answer", "3"}));

  // while a batch is still in the page, an answer waits for it too
  loop.channel.push_event({"ffmpeg-line", "4"}, false);
  // This batch is taken but not finished, so it stays in the page while the next answer is pushed.
  ChannelTurn in_page = loop.channel.take_turn();
  ASSERT_EQ(in_page.events.size(), 1u);
  bool answered = false;
  std::function<void()> late = [&] { answered = true; };
  // No event is waiting, yet the unfinished batch still counts as busy, so the answer is held.
  EXPECT_TRUE(loop.channel.push_answer_if_busy(late));
  loop.channel.turn_done();
  drain(loop.channel);
  EXPECT_TRUE(answered);
}

// With at most 8 waiting events, the blocking pushes stall the producer until the loop below takes
// a batch. Checking all 1000 payloads in order proves that no event was dropped or reordered while
// it waited.
TEST(EventChannel, AProducerOverTheLimitWaitsUntilATurnTakesEventsAndLosesNothing) {
  Loop loop({4, 8, 1 << 20});
  constexpr int total = 1000;
  std::thread producer([&] {
    for (int i = 0; i < total; ++i) loop.channel.push_event({"ffmpeg-line", std::to_string(i)}, true);
  });
  std::vector<std::string> seen;
  while (seen.size() < static_cast<size_t>(total)) {
    ChannelTurn turn = loop.channel.take_turn();
    for (auto& event : turn.events) seen.push_back(event.payload_json);
    // Finishing each batch keeps room in the page, so the following take_turn can return events
    // again.
    if (!turn.events.empty()) loop.channel.turn_done();
    std::this_thread::yield();
  }
  producer.join();
  for (int i = 0; i < total; ++i) ASSERT_EQ(seen[i], std::to_string(i));
  // Once the producer has ended, nothing may remain.
  EXPECT_TRUE(drain(loop.channel).empty());
}

// The first drain carried 1024 bytes and ended on an idle turn. The count then starts again, so
// the next idle turn reports only the single byte of "z".
TEST(EventChannel, TheIdleTurnTellsHowManyPayloadBytesWereCarried) {
  Loop loop({8, 100, 1 << 20});
  loop.channel.push_event({"ffmpeg-line", std::string(1000, 'x')}, false);
  loop.channel.push_event({"ffmpeg-line", std::string(24, 'y')}, false);
  drain(loop.channel);
  loop.channel.push_event({"ffmpeg-line", "z"}, false);
  ChannelTurn turn = loop.channel.take_turn();
  loop.channel.turn_done();
  ChannelTurn idle = loop.channel.take_turn();
  EXPECT_TRUE(idle.idle && idle.events.empty() && idle.answers.empty());
  EXPECT_EQ(idle.carried_bytes, 1u);
}

TEST(EventChannel, TwoBatchesMayBeInThePageAtOnceAndAnAnswerWaitsForBoth) {
  // The fourth limit lets two batches be in the page before any turn_done.
  Loop loop({/*batch_events=*/2, /*waiting_events=*/100, /*waiting_bytes=*/1 << 20, /*batches_in_page=*/2});
  for (int i = 0; i < 6; ++i) loop.channel.push_event({"ffmpeg-line", std::to_string(i)}, false);
  bool answered = false;
  std::function<void()> answer = [&] { answered = true; };
  EXPECT_TRUE(loop.channel.push_answer_if_busy(answer));

  ChannelTurn first = loop.channel.take_turn();
  ChannelTurn second = loop.channel.take_turn();
  ASSERT_EQ(first.events.size(), 2u);
  ASSERT_EQ(second.events.size(), 2u);
  EXPECT_EQ(second.events[0].payload_json, "2");
  EXPECT_EQ(loop.scheduled, 2) << "the second turn was asked for while the first batch was in the page";
  ChannelTurn third = loop.channel.take_turn();
  // With both batches in the page, the turn carries nothing but is not idle, because events still
  // wait.
  EXPECT_TRUE(third.events.empty() && third.answers.empty() && !third.idle) << "a third batch waits";

  loop.channel.turn_done();
  ChannelTurn fourth = loop.channel.take_turn();
  ASSERT_EQ(fourth.events.size(), 2u);
  EXPECT_EQ(fourth.events[0].payload_json, "4");
  loop.channel.turn_done();
  ChannelTurn early = loop.channel.take_turn();
  // One batch, events 4 and 5, is still in the page, so the answer pushed after all six events is
  // not yet due.
  EXPECT_TRUE(early.answers.empty()) << "the answer waits while a batch before it is in the page";
  loop.channel.turn_done();
  ChannelTurn last = loop.channel.take_turn();
  ASSERT_EQ(last.answers.size(), 1u);
  last.answers[0]();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(loop.channel.take_turn().idle);
}
