// Collects the library's warnings for one scope.

#pragma once

#include <string>
#include <vector>

#include "lib/misc/diagnostics.h"

class CapturedWarnings {
public:
   CapturedWarnings();
   CapturedWarnings(const CapturedWarnings&) = delete;
   CapturedWarnings& operator=(const CapturedWarnings&) = delete;
   ~CapturedWarnings();

   // The formatted warnings since the last call.
   std::vector<std::string> Take();

private:
   WarningSink previous_;
};
