/*
 * Tests RunAside, which is given the work, a callable to run between waits, a callable that stops
 * the work, and an interval. An exception raised by the work comes back as the returned
 * exception_ptr. One raised by the between callable is thrown out of the call, after the work was
 * told to stop and has ended.
 */
#include "app/run_aside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(RunAside, WorkRunsOnAThreadOfItsOwnWhileTheCallerIsCalledBetween) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> release = false;
  // Not atomic: it is read after RunAside returns, which relies on the work having ended by then.
  std::thread::id worker;
  int between = 0;
  const std::exception_ptr error = RunAside(
      [&] {
        worker = std::this_thread::get_id();
        while (!release) std::this_thread::sleep_for(1ms);
      },
      [&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        // The fifth call releases the work's loop; without calls during the work, this test would
        // hang rather than fail.
        if (++between == 5) release = true;
      },
      [] { ADD_FAILURE() << "nothing raised, nothing to stop"; }, 2ms);
  EXPECT_FALSE(error);
  EXPECT_NE(worker, caller);
  EXPECT_GE(between, 5);
}

TEST(RunAside, WhatWorkRaisedIsAnsweredToTheCaller) {
  const std::exception_ptr error = RunAside([] { throw std::runtime_error("the stick went away"); }, [] {}, [] {}, 1ms);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the stick went away");
  }
}

TEST(RunAside, ABetweenThatRaisesStopsTheWorkAndWaitsForItsEnd) {
  std::atomic<bool> stop = false;
  std::atomic<bool> workEnded = false;
  EXPECT_THROW(RunAside(
                   [&] {
                     while (!stop) std::this_thread::sleep_for(1ms);
                     workEnded = true;
                   },
                   [] { throw std::logic_error("the window failed"); }, [&] { stop = true; }, 1ms),
               std::logic_error);
  EXPECT_TRUE(workEnded);  // the call did not return before the work had ended
}

}  // namespace
