/*
 * Overlaps two sign-ins on one App to check which account remains. The first runs on another
 * thread with its key check delayed by 1500 ms, and the second starts while it waits. A later
 * success displaces the earlier sign-in, a later failure does not.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

TEST(SignInOverlapTest, LaterSignInWinsWhenTheEarlierAnswersLast) {
  Emulator& emu = Emulator::fresh();
  emu.addAccount("ak-early", "sk-early");
  emu.addAccount("ak-late", "sk-late");
  // Only the first key check is held back.
  emu.addFault({{"host", "*"}, {"path", "/buckets"}, {"kind", "delay"}, {"delayMs", 1500}, {"count", 1}});
  App app;

  auto early = std::async(std::launch::async, [&] { return app.AKSK("ak-early", "sk-early"); });
  // Waits until the only delay has been spent on the early sign-in; otherwise the late one could
  // take it and the roles would swap.
  while (emu.faultCounts().at("injected").get<int>() < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(app.AKSK("ak-late", "sk-late"));
  // Its keys are valid, but it reports failure because a newer sign-in has already succeeded.
  EXPECT_FALSE(early.get());
  EXPECT_EQ(app.account()->ak, "ak-late");
}

TEST(SignInOverlapTest, EarlierSignInStandsWhenTheLaterOneFails) {
  Emulator& emu = Emulator::fresh();
  emu.addAccount("ak-early", "sk-early");
  emu.addFault({{"host", "*"}, {"path", "/buckets"}, {"kind", "delay"}, {"delayMs", 1500}, {"count", 1}});
  App app;

  auto early = std::async(std::launch::async, [&] { return app.AKSK("ak-early", "sk-early"); });
  while (emu.faultCounts().at("injected").get<int>() < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(app.AKSK("ak-early", "sk-wrong"));
  EXPECT_TRUE(early.get());
  EXPECT_EQ(app.account()->sk, "sk-early");
}

}  // namespace
}  // namespace tarnwick::test
