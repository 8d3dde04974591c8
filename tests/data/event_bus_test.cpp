/*
 * Exercises EventBus. Listeners subscribe by exact event name with a priority, Pub hands events to
 * a pool of worker threads through a queue, and WaitIdle lets a test wait until delivery is done.
 * Gate holds every worker inside a listener so that the queue length can be observed. Seen
 * collects what listeners record from any thread. The tests cover delivery order, name matching,
 * the worker count, a publisher waiting on a full queue, and listeners that throw.
 */
#include "data/event_bus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillet {
namespace {

// Holds listeners until opened, and counts those waiting in it.
class Gate {
 public:
  // Counts the caller as waiting and wakes any WaitFor before blocking until Open. Both sides
  // share one condition variable, hence notify_all rather than notify_one.
  void Pass() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  void WaitFor(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// Records what listeners saw, from any thread.
class Seen {
 public:
  void Add(std::string s) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(s));
  }
  std::vector<std::string> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> items_;
};

TEST(EventBus, CallsListenersByPriorityAndStopsAtAnError) {
  EventBus bus;
  Seen seen;
  bus.Sub(
      "media.save",
      [&](const Event&) {
        seen.Add("low");
        return Status();
      },
      Priority::kLow);
  bus.Sub("media.save", [&](const Event&) {
    seen.Add("normal-1");
    return Status();
  });
  bus.Sub("media.save", [&](const Event&) {
    seen.Add("normal-2 fails");
    return Status::Error("no");
  });
  bus.Sub(
      "media.save",
      [&](const Event& e) {
        seen.Add("high " + e.data.at("dir").get<std::string>());
        return Status();
      },
      Priority::kHigh);
  bus.Pub("media.save", {{"dir", "2021/05"}});
  bus.WaitIdle();
  // The high listener runs first, then the normal ones in subscription order. The error from the
  // second normal listener stops delivery, so the low listener never records.
  EXPECT_EQ(seen.items(), (std::vector<std::string>{"high 2021/05", "normal-1", "normal-2 fails"}));
}

TEST(EventBus, ListenersHearOnlyTheirExactName) {
  EventBus bus;
  Seen seen;
  bus.Sub("setting.save", [&](const Event& e) {
    seen.Add(e.name);
    return Status();
  });
  // The star is part of the name, not a pattern, so this listener hears neither event.
  bus.Sub("setting.*", [&](const Event& e) {
    seen.Add("star:" + e.name);
    return Status();
  });
  bus.Pub("setting.save");
  bus.Pub("setting.saved");
  bus.WaitIdle();
  EXPECT_EQ(seen.items(), std::vector<std::string>{"setting.save"});
}

TEST(EventBus, DeliversOnThreeWorkersAndQueuesTheRest) {
  EventBus bus;
  Gate gate;
  bus.Sub("job.item", [&](const Event&) {
    gate.Pass();
    return Status();
  });
  for (int i = 0; i < 5; ++i)
    bus.Pub("job.item");
  // Once three listeners are held in the gate, the other two events stay queued, which shows there
  // are exactly three workers.
  gate.WaitFor(3);
  EXPECT_EQ(bus.queued(), 2u);
  gate.Open();
  bus.WaitIdle();
  EXPECT_EQ(bus.queued(), 0u);
}

TEST(EventBus, AFullQueueMakesThePublisherWaitAndLosesNothing) {
  EventBus bus;
  Gate gate;
  std::atomic<int> delivered{0};
  bus.Sub("job.item", [&](const Event&) {
    gate.Pass();
    ++delivered;
    return Status();
  });
  for (int i = 0; i < 3; ++i)
    bus.Pub("job.item");
  gate.WaitFor(3);  // every worker is busy
  for (int i = 0; i < 100; ++i)
    bus.Pub("job.item");
  // With all three workers held, every new event waits in the queue; the test treats 100 waiting
  // events as a full queue.
  EXPECT_EQ(bus.queued(), 100u);

  // An event nobody listens to is dropped at once, even with the queue full.
  bus.Pub("nobody.listens");
  EXPECT_EQ(bus.queued(), 100u);

  // This Pub blocks until a worker frees room, so delivered ends at 3 + 100 + 1 = 104.
  std::thread late([&bus] { bus.Pub("job.item"); });  // waits for room
  gate.Open();
  late.join();
  bus.WaitIdle();
  EXPECT_EQ(delivered.load(), 104);
}

TEST(EventBus, AThrowingListenerIsRecordedAndTheWorkersGoOn) {
  EventBus bus;
  Seen seen;
  bus.Sub("boom", [](const Event&) -> Status { throw std::runtime_error("listener broke"); });
  bus.Sub(
      "boom",
      [&](const Event&) {
        seen.Add("after the throw");
        return Status();
      },
      Priority::kLow);
  bus.Sub("fine", [&](const Event&) {
    seen.Add("fine");
    return Status();
  });
  for (int i = 0; i < 5; ++i)
    bus.Pub("boom");  // more than there are workers
  bus.WaitIdle();
  bus.Pub("fine");
  bus.WaitIdle();
  // Each of the five throws counts as one failure and keeps its message. The low-priority listener
  // after it is skipped, and the workers still deliver the later event.
  EXPECT_EQ(bus.failures(), 5u);
  EXPECT_EQ(bus.last_failure(), "listener broke");
  EXPECT_EQ(seen.items(), std::vector<std::string>{"fine"});
}

TEST(ValidEventName, LetterThenLettersDigitsAndMarks) {
  const struct {
    std::string_view name;
    bool ok;
  } cases[] = {{"setting.save", true},
               {"a", true},
               {"a1_b-c.d*", true},
               {"", false},
               {"1abc", false},
               {".save", false},
               {"has space", false},
               {"a/b", false},
               {"é", false}};
  // A valid name starts with an ASCII letter, followed by letters, digits, underscore, hyphen, dot
  // or star; non-ASCII letters fail.
  for (const auto& c : cases)
    EXPECT_EQ(ValidEventName(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace quillet
