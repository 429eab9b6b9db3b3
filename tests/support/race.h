#pragma once

#include <atomic>
#include <thread>
#include <vector>

constexpr int kRacingThreads = 8;

// Runs body(threadNumber) on kRacingThreads threads that start together, and waits for them.
template <typename Body>
void Race(Body body)
{
   std::atomic<int> waiting = kRacingThreads;
   std::vector<std::jthread> threads;
   for (int number = 0; number < kRacingThreads; number++) {
      threads.emplace_back([&, number] {
         for (waiting--; waiting > 0;) {
            std::this_thread::yield();
         }
         body(number);
      });
   }
}
