// Plays the user for one scope: a second thread reads and answers the real message boxes that the
// creating thread shows. A window stands in for the installer's, and a box that it does not own
// fails the test.

#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/misc/handles.h"

struct ShownBox {
   std::string text;
   std::string caption;
   UINT icon = 0; // an MB_ICON flag, or 0
   std::set<int> buttons = {IDOK};

   bool operator==(const ShownBox&) const = default;
};

void PrintTo(const ShownBox& box, std::ostream* out);

class BoxAnswerer {
public:
   BoxAnswerer();

   // The button to press from now on. A box that lacks it gets another.
   void Press(int button) { button_ = button; }

   // The boxes since the last call.
   std::vector<ShownBox> Take();

private:
   void Answer(HWND window);

   UniqueResource<HWND, DestroyWindow> installerWindow_;
   std::atomic<int> button_ = IDOK;
   std::mutex mutex_;
   std::vector<ShownBox> boxes_;
   std::vector<HWND> owners_;
   std::jthread thread_;
};
