// A real service for a test, made and read with Windows' own calls. All text is UTF-8. A set-up
// step that fails, fails the test.

#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/serviceManager.h"

struct ServiceConfig {
   DWORD type;
   DWORD startType;
   DWORD errorControl;
   std::string binaryPath;
   std::string group;
   std::vector<std::string> dependencies;
   std::string displayName;
   std::string description;

   bool operator==(const ServiceConfig&) const = default;
};

void PrintTo(const ServiceConfig& config, std::ostream* out);

// Whatever service has the name is stopped and deleted at the start and the end of the scope.
class ScratchService {
public:
   enum Kind {
      kProgram, // qlservice.exe
      kDriver,  // qldriver.sys
      kAbsent,  // none is created: that is left to the code under test
   };

   // The service is stopped at first.
   explicit ScratchService(std::string name = "QlTestService", Kind kind = kProgram);
   ScratchService(const ScratchService&) = delete;
   ScratchService& operator=(const ScratchService&) = delete;
   ~ScratchService();

   const std::string& Name() const { return name_; }

   // With all access; null when there is no such service.
   UniqueService Open() const;

   bool Exists() const { return Open() != nullptr; }

   // SERVICE_RUNNING and its kin; 0 when there is no such service.
   DWORD State() const;

   ServiceConfig Config() const;

   // These wait for the new state.
   void Start() const;
   void Pause() const;

private:
   void Remove() const;

   std::string name_;
   UniqueService manager_;
};
