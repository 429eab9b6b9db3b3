// Watches what the service functions do besides their work.

#pragma once

#include <windows.h>

#include <set>
#include <vector>

#include "tests/support/replace.h"

// For one scope, records pauses in place of sleeping, and fails the test if a handle of the service
// manager or of a service is left open.
class ServiceWatch {
public:
   ServiceWatch();
   ~ServiceWatch();

   // The pauses since the last call, in milliseconds.
   std::vector<DWORD> TakePauses() { return std::exchange(pauses_, {}); }

   // From now on pauses are slept too, for a test that waits for a real service.
   void SleepForReal() { sleepsForReal_ = true; }

private:
   template <typename Open>
   auto Tracking(Open* open);

   std::vector<DWORD> pauses_;
   bool sleepsForReal_ = false;
   std::set<SC_HANDLE> handles_;
   Replace replaced_[6];
};
