/*
 * Checks the hub that lets threads wait for an announced change. A waiter first reads the
 * generation, then passes it to wait, which reports Changed, Idle on timeout or Closed. Reading
 * the generation first is what lets a waiter notice an announcement made between the two calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "reload_hub.hpp"

namespace {

using kavelo::serve::ReloadHub;
using namespace std::chrono_literals;

// Generous bound so a loaded machine never turns a working hub into a failure;
// the hub is expected to wake long before it.
constexpr auto kForever = 30s;

TEST(ReloadHub, AnnouncementWakesEveryWaiter) {
  ReloadHub hub;
  // Both waiters read the generation before the announcement is made.
  std::promise<void> ready_a, ready_b;
  auto a = std::async(std::launch::async, [&] {
    auto seen = hub.generation();
    ready_a.set_value();
    return hub.wait(seen, kForever);
  });
  auto b = std::async(std::launch::async, [&] {
    auto seen = hub.generation();
    ready_b.set_value();
    return hub.wait(seen, kForever);
  });
  ready_a.get_future().wait();
  ready_b.get_future().wait();
  // The promises show only that the generation was read, so this may run before or after a waiter
  // blocks; both orders must give Changed.
  hub.announce();
  EXPECT_EQ(a.get(), ReloadHub::Wake::Changed);
  EXPECT_EQ(b.get(), ReloadHub::Wake::Changed);
}

TEST(ReloadHub, AnnouncementMissedWhileBusyIsNotLost) {
  ReloadHub hub;
  auto seen = hub.generation();
  hub.announce();
  EXPECT_EQ(hub.wait(seen, kForever), ReloadHub::Wake::Changed);
  EXPECT_EQ(seen, hub.generation());
}

TEST(ReloadHub, SeveralAnnouncementsBeforeWaitGiveOneWake) {
  ReloadHub hub;
  auto seen = hub.generation();
  hub.announce();
  hub.announce();
  EXPECT_EQ(hub.wait(seen, kForever), ReloadHub::Wake::Changed);
  // The wait above brought seen up to date, so both announcements are used up and this one times
  // out.
  EXPECT_EQ(hub.wait(seen, 1ms), ReloadHub::Wake::Idle);
}

TEST(ReloadHub, QuietHubReportsIdle) {
  ReloadHub hub;
  auto seen = hub.generation();
  EXPECT_EQ(hub.wait(seen, 5ms), ReloadHub::Wake::Idle);
}

TEST(ReloadHub, CloseReleasesWaitersAndStaysClosed) {
  ReloadHub hub;
  std::promise<void> ready;
  auto waiting = std::async(std::launch::async, [&] {
    auto seen = hub.generation();
    ready.set_value();
    return hub.wait(seen, kForever);
  });
  ready.get_future().wait();
  hub.close();
  EXPECT_EQ(waiting.get(), ReloadHub::Wake::Closed);
  auto seen = hub.generation();
  hub.announce();
  // seen is older than the announcement, yet Closed is expected: closing is final and outranks a
  // change.
  EXPECT_EQ(hub.wait(seen, kForever), ReloadHub::Wake::Closed);
}

}  // namespace
