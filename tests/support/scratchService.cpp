#include "tests/support/scratchService.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace {

// The most that Windows returns for a service's configuration.
constexpr DWORD kMaxConfigSize = 8192;

template <typename Condition>
bool Eventually(Condition holds)
{
   constexpr ULONGLONG kPatienceMs = 60'000;
   for (const ULONGLONG end = GetTickCount64() + kPatienceMs; !holds();) {
      if (GetTickCount64() > end) {
         return false;
      }
      SleepEx(10, FALSE); // tests replace Sleep
   }
   return true;
}

std::string Text(const wchar_t* text)
{
   return text ? Narrow(text) : "";
}

// From the registry, since Wine leaves them out of a service's configuration.
std::vector<std::string> StoredDependencies(const std::string& name)
{
   std::wstring list(kMaxConfigSize, L'\0');
   DWORD size = kMaxConfigSize;
   RegGetValueW(HKEY_LOCAL_MACHINE, Wide("SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(),
                L"DependOnService", RRF_RT_REG_MULTI_SZ, nullptr, list.data(), &size);
   std::vector<std::string> dependencies;
   for (const wchar_t* at = list.c_str(); *at; at += wcslen(at) + 1) {
      dependencies.push_back(Narrow(at));
   }
   return dependencies;
}

} // namespace

void PrintTo(const ServiceConfig& config, std::ostream* out)
{
   *out << testing::PrintToString(std::tie(config.type, config.startType, config.errorControl,
                                           config.binaryPath, config.group, config.dependencies,
                                           config.displayName, config.description));
}

ScratchService::ScratchService(std::string name, Kind kind)
   : name_(std::move(name)), manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS))
{
   Remove();
   if (kind == kAbsent) {
      return;
   }
   const std::wstring wideName = Wide(name_);
   const std::wstring path = Wide(FixturePath(kind == kDriver ? "qldriver.sys" : "qlservice.exe"));
   const UniqueService service(CreateServiceW(
      manager_.get(), wideName.c_str(), wideName.c_str(), SERVICE_QUERY_STATUS,
      kind == kDriver ? SERVICE_KERNEL_DRIVER : SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
      SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
   EXPECT_TRUE(service) << "cannot create " << name_ << ": " << GetLastError();
}

ScratchService::~ScratchService()
{
   Remove();
}

void ScratchService::Remove() const
{
   EXPECT_TRUE(Eventually([&] {
      const UniqueService service = Open();
      SERVICE_STATUS status = {};
      if (service && State() != SERVICE_STOPPED) {
         ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
      } else if (service) {
         DeleteService(service.get());
      }
      return !service;
   })) << name_
       << " stays: is a handle to it still open?";
}

UniqueService ScratchService::Open() const
{
   return UniqueService(OpenServiceW(manager_.get(), Wide(name_).c_str(), SERVICE_ALL_ACCESS));
}

DWORD ScratchService::State() const
{
   SERVICE_STATUS status = {};
   const UniqueService service = Open();
   return service && QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

ServiceConfig ScratchService::Config() const
{
   const UniqueService service = Open();
   std::vector<BYTE> configBytes(kMaxConfigSize);
   std::vector<BYTE> descriptionBytes(kMaxConfigSize);
   auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(configBytes.data());
   DWORD size = 0;
   if (!service || !QueryServiceConfigW(service.get(), config, kMaxConfigSize, &size) ||
       !QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, descriptionBytes.data(),
                             kMaxConfigSize, &size)) {
      ADD_FAILURE() << "cannot read the configuration of " << name_;
      return {};
   }
   return {config->dwServiceType,
           config->dwStartType,
           config->dwErrorControl,
           Text(config->lpBinaryPathName),
           Text(config->lpLoadOrderGroup),
           StoredDependencies(name_),
           Text(config->lpDisplayName),
           Text(reinterpret_cast<SERVICE_DESCRIPTIONW*>(descriptionBytes.data())->lpDescription)};
}

void ScratchService::Start() const
{
   ASSERT_TRUE(StartServiceW(Open().get(), 0, nullptr)) << "cannot start " << name_;
   EXPECT_TRUE(Eventually([&] { return State() == SERVICE_RUNNING; }));
}

void ScratchService::Pause() const
{
   SERVICE_STATUS status = {};
   ASSERT_TRUE(ControlService(Open().get(), SERVICE_CONTROL_PAUSE, &status));
   EXPECT_TRUE(Eventually([&] { return State() == SERVICE_PAUSED; }));
}
