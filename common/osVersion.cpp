#include "common/osVersion.h"

#include <algorithm>
#include <span>

#include "common/log.h"
#include "common/text.h"
#include "lib/misc/handles.h"

namespace {

struct Token {
   DWORD key;
   const char* text;
};

// By the product type of GetProductInfo.
constexpr Token kProductTokens[] = {
   {PRODUCT_ULTIMATE, "ULTIMATE EDITION:"},
   {PRODUCT_HOME_BASIC, "HOME BASIC EDITION:"},
   {PRODUCT_HOME_PREMIUM, "HOME PREMIUM EDITION:"},
   {PRODUCT_ENTERPRISE, "ENTERPRISE EDITION:"},
   {PRODUCT_BUSINESS, "BUSINESS EDITION:"},
   {PRODUCT_STANDARD_SERVER, "STANDARD EDITION:"},
   {PRODUCT_DATACENTER_SERVER, "DATACENTER EDITION:"},
   {PRODUCT_SMALLBUSINESS_SERVER, "SMALL BUSINESS SERVER:"},
   {PRODUCT_ENTERPRISE_SERVER, "ENTERPRISE EDITION:"},
   {PRODUCT_STARTER, "STARTER EDITION:"},
   {PRODUCT_DATACENTER_SERVER_CORE, "DATACENTER EDITION (CORE INSTALLATION):CORE:"},
   {PRODUCT_STANDARD_SERVER_CORE, "STANDARD EDITION (CORE INSTALLATION):CORE:"},
   {PRODUCT_ENTERPRISE_SERVER_CORE, "ENTERPRISE EDITION (CORE INSTALLATION):CORE:"},
   {PRODUCT_ENTERPRISE_SERVER_IA64, "ENTERPRISE EDITION FOR ITANIUM-BASED SYSTEMS:"},
   {PRODUCT_WEB_SERVER, "WEB SERVER EDITION:"},
   {PRODUCT_CLUSTER_SERVER, "CLUSTER SERVER EDITION:"},
   {PRODUCT_SMALLBUSINESS_SERVER_PREMIUM, "SMALL BUSINESS SERVER PREMIUM EDITION:"},
   {PRODUCT_DATACENTER_SERVER_CORE_V, "CORE:"},
   {PRODUCT_STANDARD_SERVER_CORE_V, "CORE:"},
   {PRODUCT_ENTERPRISE_SERVER_CORE_V, "CORE:"},
   {PRODUCT_STORAGE_EXPRESS_SERVER_CORE, "CORE:"},
   {PRODUCT_STORAGE_STANDARD_SERVER_CORE, "CORE:"},
   {PRODUCT_STORAGE_WORKGROUP_SERVER_CORE, "CORE:"},
   {PRODUCT_STORAGE_ENTERPRISE_SERVER_CORE, "CORE:"},
   {PRODUCT_STANDARD_SERVER_SOLUTIONS_CORE, "CORE:"},
   {PRODUCT_SOLUTION_EMBEDDEDSERVER_CORE, "CORE:"},
   {PRODUCT_SMALLBUSINESS_SERVER_PREMIUM_CORE, "CORE:"},
};

// By processor architecture.
constexpr Token kBitnessTokens[] = {
   {PROCESSOR_ARCHITECTURE_AMD64, "BIT=64:"},
   {PROCESSOR_ARCHITECTURE_INTEL, "BIT=32:"},
};

// By suite bit. The first row whose bit is set holds, and kAnySuite always does.
constexpr DWORD kAnySuite = 0;
constexpr Token kServer2003ItaniumTokens[] = {
   {VER_SUITE_DATACENTER, "DATACENTER EDITION FOR ITANIUM-BASED SYSTEMS:"},
   {VER_SUITE_ENTERPRISE, "ENTERPRISE EDITION FOR ITANIUM-BASED SYSTEMS:"},
};
constexpr Token kServer2003X64Tokens[] = {
   {VER_SUITE_DATACENTER, "DATACENTER X64 EDITION:"},
   {VER_SUITE_ENTERPRISE, "ENTERPRISE X64 EDITION:"},
   {kAnySuite, "STANDARD X64 EDITION:"},
};
constexpr Token kServer2003Tokens[] = {
   {VER_SUITE_COMPUTE_SERVER, "COMPUTE CLUSTER EDITION:"},
   {VER_SUITE_DATACENTER, "DATACENTER EDITION:"},
   {VER_SUITE_ENTERPRISE, "ENTERPRISE EDITION:"},
   {kAnySuite, "STANDARD EDITION:"},
};
constexpr Token kXPTokens[] = {
   {VER_SUITE_PERSONAL, "XP:WINDOWS XP HOME EDITION:"},
   {kAnySuite, "XP:WINDOWS XP PROFESSIONAL:"},
};
constexpr Token kServer2000Tokens[] = {
   {VER_SUITE_DATACENTER, "WIN2000:WINDOWS 2000 DATACENTER SERVER:"},
   {VER_SUITE_ENTERPRISE, "WIN2000:WINDOWS 2000 ADVANCED SERVER:"},
   {kAnySuite, "WIN2000:WINDOWS 2000 SERVER:"},
};

const char* TokenFor(std::span<const Token> tokens, DWORD key)
{
   const auto token = std::ranges::find(tokens, key, &Token::key);
   return token != tokens.end() ? token->text : "";
}

const char* TokenForSuite(std::span<const Token> tokens, const OSVERSIONINFOEXA& version)
{
   const auto token = std::ranges::find_if(
      tokens, [&](const Token& row) { return (version.wSuiteMask & row.key) == row.key; });
   return token != tokens.end() ? token->text : "";
}

bool QueryVersion(OSVERSIONINFOEXA* version, DWORD size)
{
   version->dwOSVersionInfoSize = size;
   return GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(version));
}

bool IsClient(const OSVERSIONINFOEXA& version)
{
   return version.wProductType == VER_NT_WORKSTATION;
}

template <typename Function>
Function* Kernel32Function(const char* name)
{
   return LookUpFunction<Function>(GetModuleHandleW(L"kernel32.dll"), name);
}

OSType Win9xType(const OSVERSIONINFOEXA& version)
{
   constexpr std::pair<DWORD, OSType> kByMinor[] = {{0, kOSWin95}, {10, kOSWin98}, {90, kOSWinMe}};
   for (const auto& [minor, type] : kByMinor) {
      if (version.dwMajorVersion == 4 && version.dwMinorVersion == minor) {
         return type;
      }
   }
   return kOSUnknown;
}

OSType NtType(const OSVERSIONINFOEXA& version)
{
   const DWORD major = version.dwMajorVersion;
   const DWORD minor = version.dwMinorVersion;
   if (major < 5) {
      return kOSWinNT4;
   }
   if (major == 5) {
      constexpr OSType kByMinor[] = {kOSWin2000, kOSWinXP};
      return minor < std::size(kByMinor) ? kByMinor[minor] : kOSWin2003;
   }
   if (major == 6 && minor >= 1 && IsClient(version)) {
      return kOSWin7;
   }
   if (major == 6 && minor <= 1) {
      return kOSVista;
   }
   Inst_Log(kLogInfo, "Util_GetOSType: NT OS Type is unknown: Major: %i Minor: %i", major, minor);
   return kOSUnknown;
}

WORD NativeArchitecture()
{
   const auto getNative = Kernel32Function<decltype(GetNativeSystemInfo)>("GetNativeSystemInfo");
   SYSTEM_INFO system = {};
   (getNative ? getNative : GetSystemInfo)(&system);
   return system.wProcessorArchitecture;
}

const char* Nt6NameToken(const OSVERSIONINFOEXA& version)
{
   if (version.dwMajorVersion == 6 && version.dwMinorVersion == 0) {
      return IsClient(version) ? "VISTA:WINDOWS VISTA:" : "WIN2008:WINDOWS SERVER 2008:";
   }
   if (version.dwMajorVersion == 6 && version.dwMinorVersion == 1) {
      return IsClient(version) ? "WIN7:WINDOWS 7:" : "WIN2008:WINDOWS SERVER 2008 R2:";
   }
   Inst_Log(kLogInfo, "Util_GetSystemVersionString: Unknown OS: %d.%d Type: %u",
            version.dwMajorVersion, version.dwMinorVersion, version.wProductType);
   return "";
}

std::string Nt6Tokens(const OSVERSIONINFOEXA& version, WORD architecture)
{
   const std::string name = Nt6NameToken(version);
   DWORD product = PRODUCT_UNDEFINED;
   if (const auto getProductInfo = Kernel32Function<decltype(GetProductInfo)>("GetProductInfo")) {
      getProductInfo(6, 0, 0, 0, &product);
   }
   return name + TokenFor(kProductTokens, product) + TokenFor(kBitnessTokens, architecture);
}

const char* Nt52NameToken(const OSVERSIONINFOEXA& version, WORD architecture)
{
   if (GetSystemMetrics(SM_SERVERR2) != 0) {
      return "WIN2003:WINDOWS SERVER 2003 R2:";
   }
   // The whole mask is compared, not the bit; packages know the tokens that this gives.
   if (version.wSuiteMask == VER_SUITE_STORAGE_SERVER) {
      return "WIN2003:WINDOWS STORAGE SERVER 2003:";
   }
   if (IsClient(version) && architecture == PROCESSOR_ARCHITECTURE_AMD64) {
      return "XP:WINDOWS XP PROFESSIONAL X64 EDITION:";
   }
   return "WIN2003:WINDOWS SERVER 2003:";
}

std::span<const Token> Server2003Editions(WORD architecture)
{
   switch (architecture) {
   case PROCESSOR_ARCHITECTURE_IA64:
      return kServer2003ItaniumTokens;
   case PROCESSOR_ARCHITECTURE_AMD64:
      return kServer2003X64Tokens;
   default:
      return kServer2003Tokens;
   }
}

std::string Nt5Tokens(const OSVERSIONINFOEXA& version, WORD architecture)
{
   switch (version.dwMinorVersion) {
   case 0:
      return IsClient(version) ? "WIN2000:WINDOWS 2000 PROFESSIONAL:"
                               : TokenForSuite(kServer2000Tokens, version);
   case 1:
      return TokenForSuite(kXPTokens, version);
   case 2:
      return std::string(Nt52NameToken(version, architecture)) +
             (IsClient(version) ? "" : TokenForSuite(Server2003Editions(architecture), version));
   default:
      return {};
   }
}

} // namespace

OSType Util_GetOSType()
{
   OSVERSIONINFOEXA version = {};
   if (!QueryVersion(&version, sizeof version) && !QueryVersion(&version, sizeof(OSVERSIONINFOA))) {
      return kOSUnknown;
   }
   switch (version.dwPlatformId) {
   case VER_PLATFORM_WIN32_WINDOWS:
      return Win9xType(version);
   case VER_PLATFORM_WIN32_NT:
      return NtType(version);
   default:
      return kOSUnknown;
   }
}

std::string Util_GetSystemVersionString()
{
   OSVERSIONINFOEXA version = {};
   if (!QueryVersion(&version, sizeof version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT ||
       version.dwMajorVersion < 5) {
      return {};
   }
   const WORD architecture = NativeArchitecture();
   const std::string tokens = version.dwMajorVersion == 5 ? Nt5Tokens(version, architecture)
                                                          : Nt6Tokens(version, architecture);
   std::string text;
   StringPrintf(&text, ":%sSPMAJ=%d:SPMIN=%d:BUILD=%d:", tokens.c_str(), version.wServicePackMajor,
                version.wServicePackMinor, version.dwBuildNumber);
   return text;
}

BOOL Util_IsWow64()
{
   using IsWow64Process2Fn = BOOL WINAPI(HANDLE, USHORT*, USHORT*);
   USHORT processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
   USHORT nativeMachine = IMAGE_FILE_MACHINE_UNKNOWN;
   const auto isWow64Process2 = Kernel32Function<IsWow64Process2Fn>("IsWow64Process2");
   if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine)) {
      return processMachine != IMAGE_FILE_MACHINE_UNKNOWN;
   }

   BOOL isWow64 = FALSE;
   const auto isWow64Process = Kernel32Function<decltype(IsWow64Process)>("IsWow64Process");
   return isWow64Process && isWow64Process(GetCurrentProcess(), &isWow64) && isWow64;
}
