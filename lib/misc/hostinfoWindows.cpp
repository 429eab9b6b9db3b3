/*
 * Reads the performance counter as nanoseconds and describes the running Windows. The timer
 * multiplies the counter by a fixed-point scale that is computed on first use and then cached. The
 * description starts from the kernel's version number, which picks a handler from a table; the
 * handler looks up edition and build and puts the names together piece by piece. On the way it
 * fills the process-wide detailed data, and later steps read some of that back, so their order
 * matters. The cached scale is atomic, the detailed data is a plain array without a lock.
 */
#include "lib/misc/hostinfoWindows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "lib/misc/diagnostics.h"
#include "lib/misc/handles.h"
#include "lib/misc/strUtil.h"
#include "lib/misc/win32uRegistry.h"
#include "lib/string/str.h"

namespace {

constexpr PanicSite kUnusableCounter = {"lib/misc/hostinfoWindows", 246};
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr int kMultiplierBits = 32;

// A multiplier of 0 means not computed yet; a real one is at least 2^31. Both numbers share one
// atomic, so a reader cannot pair a new multiplier with an old shift.
constinit std::atomic<HostinfoScale> timerScale = HostinfoScale{};

HostinfoScale HostinfoTimerScale()
{
   HostinfoScale scale = timerScale;
   if (scale.multiplier == 0) {
      LARGE_INTEGER frequency = {};
      QueryPerformanceFrequency(&frequency);
      Verify(HostinfoScaleFactor(frequency.QuadPart, kNanosecondsPerSecond, &scale),
             kUnusableCounter);
      // Threads that race to this point compute the same scale from the same fixed frequency, so
      // it does not matter whose store is last.
      timerScale = scale;
   }
   return scale;
}

// These index detailedData, so both must keep the same order.
enum DetailedFieldIndex {
   kArchitecture,
   kBitness,
   kBuildNumber,
   kCpeString,
   kDistroAddlVersion,
   kDistroName,
   kDistroVersion,
   kFamilyName,
   kKernelVersion,
   kPrettyName,
};

HostinfoDetailedField detailedData[] = {
   {"architecture", "X86"},   {"bitness", ""},    {"buildNumber", ""},   {"cpeString", ""},
   {"distroAddlVersion", ""}, {"distroName", ""}, {"distroVersion", ""}, {"familyName", ""},
   {"kernelVersion", ""},     {"prettyName", ""},
};

// Replaces the whole value. The field is an array, so sizeof gives its full size and not that of a
// pointer.
template <typename... Args>
void HostinfoSetField(DetailedFieldIndex index, const char* format, Args... args)
{
   Str_Sprintf(detailedData[index].value, sizeof detailedData[index].value, format, args...);
}

// The number and one of the two variants go into the description; HostinfoBeginDescription chooses
// between client and server.
struct Family {
   uint32_t number;
   uint32_t clientVariant;
   uint32_t serverVariant;
};

constexpr Family kWindows7Family = {9, 20, 21};
constexpr Family kWindows8Family = {10, 22, 23};
constexpr Family kWindows10Family = {11, 24, 25};
constexpr Family kWindows11Family = {12, 26, 27};

using ProductTypes = std::initializer_list<DWORD>;

// MinGW's headers do not have these yet.
constexpr DWORD kProductProWorkstation = 161;
constexpr DWORD kProductProWorkstationN = 162;

// The array behind a namespace-scope initializer_list lives as long as the list itself, so the
// edition tables can hold copies of this list that point to the same values.
constexpr ProductTypes kStandardServers = {PRODUCT_STANDARD_SERVER, PRODUCT_STANDARD_SERVER_CORE,
                                           PRODUCT_STANDARD_SERVER_V,
                                           PRODUCT_STANDARD_SERVER_CORE_V};
constexpr ProductTypes kDatacenterServers = {
   PRODUCT_DATACENTER_SERVER, PRODUCT_DATACENTER_SERVER_CORE, PRODUCT_DATACENTER_SERVER_V,
   PRODUCT_DATACENTER_SERVER_CORE_V};
constexpr ProductTypes kEnterpriseServers = {
   PRODUCT_ENTERPRISE_SERVER, PRODUCT_ENTERPRISE_SERVER_CORE, PRODUCT_ENTERPRISE_SERVER_V,
   PRODUCT_ENTERPRISE_SERVER_CORE_V};

// The product types are values of GetProductInfo that select the row; the server flag then decides
// the short name.
struct Windows7Edition {
   const char* name;
   bool server;
   ProductTypes productTypes;
};

constexpr Windows7Edition kWindows7Editions[] = {
   {"Windows 7 Ultimate", false, {PRODUCT_ULTIMATE}},
   {"Windows 7 Home Basic", false, {PRODUCT_HOME_BASIC}},
   {"Windows 7 Home Premium", false, {PRODUCT_HOME_PREMIUM}},
   {"Windows 7 Enterprise", false, {PRODUCT_ENTERPRISE}},
   {"Windows 7 Professional", false, {PRODUCT_BUSINESS, PRODUCT_BUSINESS_N}},
   {"Windows 7 Starter", false, {PRODUCT_STARTER}},
   {"Windows Server 2008 R2 Standard Edition", true, kStandardServers},
   {"Windows Server 2008 R2 Datacenter Edition", true, kDatacenterServers},
   {"Windows Server 2008 R2 Enterprise Edition", true, kEnterpriseServers},
   {"Windows Web Server 2008 R2 Edition", true, {PRODUCT_WEB_SERVER, PRODUCT_WEB_SERVER_CORE}},
   {"Windows Server 2008 R2 Foundation Edition", true, {PRODUCT_SERVER_FOUNDATION}},
};

struct Windows8Edition {
   // Used as a format with one string argument, so it needs exactly one %s, which receives
   // secondRelease or nothing.
   const char* nameFormat;
   const char* secondRelease; // what goes into the name in version 6.3
   ProductTypes productTypes;
};

// Callers may match on these names, so the oddly placed release marks stay.
constexpr Windows8Edition kWindows8Client = {"Windows 8%s", ".1", {}};
// Like kWindows8Client, a fallback for an edition that the table lacks. It is not searched, so it
// needs no product types.
constexpr Windows8Edition kWindows8Server = {"Windows Server%s 2012", " R2", {}};
constexpr Windows8Edition kWindows8Editions[] = {
   {"Windows 8%s Enterprise", ".1", {PRODUCT_ENTERPRISE}},
   {"Windows 8%s Pro", ".1", {PRODUCT_BUSINESS, PRODUCT_BUSINESS_N, PRODUCT_PROFESSIONAL}},
   {"Windows Server 2012%s Standard Edition", " R2", kStandardServers},
   {"Windows Server 2012%s Datacenter Edition", " R2", kDatacenterServers},
   {"Windows Server 2012%s Essentials Edition",
    " R2",
    {PRODUCT_SMALLBUSINESS_SERVER, PRODUCT_SB_SOLUTION_SERVER}},
   {"Windows Server 2012%s Enterprise Edition", " R2", kEnterpriseServers},
   {"Windows Server 2012%s Storage Server",
    " R2",
    {PRODUCT_STORAGE_EXPRESS_SERVER, PRODUCT_STORAGE_STANDARD_SERVER,
     PRODUCT_STORAGE_WORKGROUP_SERVER, PRODUCT_STORAGE_ENTERPRISE_SERVER}},
   {"Windows Server 2012%s Foundation Edition", " R2", {PRODUCT_SERVER_FOUNDATION}},
   {"Windows MultiPoint Server 2012%s Standard", ".1", {PRODUCT_MULTIPOINT_STANDARD_SERVER}},
   {"Windows MultiPoint Server 2012%s Premium", ".1", {PRODUCT_MULTIPOINT_PREMIUM_SERVER}},
};

// Windows 10 and 11 come in the same editions, and their servers are told apart by build.
struct ModernEdition {
   // Follows the long name of the ModernWindows directly, hence the leading space.
   const char* suffix;
   ProductTypes productTypes;
};

constexpr ModernEdition kModernEditions[] = {
   {" Enterprise",
    {PRODUCT_ENTERPRISE, PRODUCT_ENTERPRISE_N, PRODUCT_ENTERPRISE_E, PRODUCT_ENTERPRISE_EVALUATION,
     PRODUCT_ENTERPRISE_N_EVALUATION, PRODUCT_ENTERPRISE_S, PRODUCT_ENTERPRISE_S_N,
     PRODUCT_ENTERPRISE_S_EVALUATION, PRODUCT_ENTERPRISE_S_N_EVALUATION}},
   {" Pro", {PRODUCT_PROFESSIONAL, PRODUCT_PROFESSIONAL_N}},
   {" Home",
    {PRODUCT_CORE_N, PRODUCT_CORE_COUNTRYSPECIFIC, PRODUCT_CORE_SINGLELANGUAGE, PRODUCT_CORE}},
   {" Education", {PRODUCT_EDUCATION, PRODUCT_EDUCATION_N}},
   {" IoT Core", {PRODUCT_IOTUAP}},
   {" Pro for Workstations", {kProductProWorkstation, kProductProWorkstationN}},
};

// Both bounds belong to the range. The short names already end in "-64", so they are used without
// the add64 option.
struct ServerRelease {
   uint32_t firstBuild;
   uint32_t lastBuild;
   const char* longName;
   const char* shortName;
};

constexpr uint32_t kFirstWindows11Build = 22000;
// Servers change over at a lower build than clients: build 20348 is handled as Windows 11 on a
// server but as Windows 10 on a client.
constexpr uint32_t kFirstServer2022Build = 20348;

// The result for a server build in none of the ranges, such as 19043 to 20347, or 0 when the build
// could not be read. Its own bounds are not compared with anything.
constexpr ServerRelease kUnknownServer = {0, 0, "Windows Unknown", "windowsUnknown-64"};
constexpr ServerRelease kWindows10Servers[] = {
   {14393, 17762, "Windows Server 2016", "windows9srv-64"},
   {17763, 19042, "Windows Server 2019", "windows2019srv-64"},
};
constexpr ServerRelease kWindows11Servers[] = {
   {kFirstServer2022Build, 24999, "Windows Server 2022", "windows2019srvNext-64"},
   {25000, UINT32_MAX, "Windows Server 2025", "windows2022srvNext-64"},
};

struct ModernWindows {
   Family family;
   // The major version for GetProductInfo, which for Windows 11 differs from the 10.0 that the
   // system reports.
   DWORD major;
   const char* longName;
   const char* shortName;
   std::span<const ServerRelease> servers;
};

constexpr ModernWindows kWindows10 = {kWindows10Family, 10, "Windows 10", "windows9",
                                      kWindows10Servers};
constexpr ModernWindows kWindows11 = {kWindows11Family, 11, "Windows 11", "windows11",
                                      kWindows11Servers};

struct Version {
   uint32_t major;
   uint32_t minor;
};

struct BuildInfo {
   uint32_t number;
   uint32_t revision;
   bool server;
};

// Succeeds if the value exists, fits into the buffer and has the expected type. The buffer may
// have been written even when the result is false, because the type is compared after the read.
bool HostinfoReadVersionValue(const char* name, void* buffer, DWORD size, DWORD expectedType)
{
   UniqueKey key;
   if (Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                           KEY_READ, OutPtr(key)) != ERROR_SUCCESS) {
      return false;
   }
   DWORD type = REG_NONE;
   return Win32U_RegQueryValueEx(key.get(), name, nullptr, &type, buffer, &size) == ERROR_SUCCESS &&
          type == expectedType;
}

// The registry holds this number as text. The result is 0 if the value is absent or is not a
// number.
uint32_t HostinfoReadBuildNumber()
{
   char text[16];
   uint32_t number = 0;
   const bool known = HostinfoReadVersionValue("CurrentBuild", text, sizeof text, REG_SZ) &&
                      StrUtil_StrToUint(&number, text);
   // Keeps the low 16 bits, so the result is at most 65535.
   return known ? LOWORD(number) : 0;
}

// Whether every one of the named members of the running version compares to `wanted` as asked.
bool HostinfoVerifyVersion(OSVERSIONINFOEXW wanted, std::initializer_list<DWORD> members,
                           BYTE comparison)
{
   DWORD memberMask = 0;
   ULONGLONG conditions = 0;
   for (const DWORD member : members) {
      memberMask |= member;
      // Each call adds the comparison for one member to the conditions gathered so far, so the
      // result has to be fed back in.
      conditions = VerSetConditionMask(conditions, member, comparison);
   }
   // The structure was passed by value, so setting its size here does not touch the caller's copy.
   wanted.dwOSVersionInfoSize = sizeof wanted;
   return VerifyVersionInfoW(&wanted, memberMask, conditions);
}

// Asks whether the product type is workstation and negates the answer, so that domain controllers,
// which have a type of their own, count as servers too.
bool HostinfoIsServer()
{
   OSVERSIONINFOEXW client = {};
   client.wProductType = VER_NT_WORKSTATION;
   return !HostinfoVerifyVersion(client, {VER_PRODUCT_TYPE}, VER_EQUAL);
}

// The members are compared as one version, major number first: 6.1 with service pack 1 passes, and
// so does 6.2 without a service pack.
bool HostinfoIsWindows7Sp1OrLater()
{
   OSVERSIONINFOEXW sp1 = {};
   sp1.dwMajorVersion = 6;
   sp1.dwMinorVersion = 1;
   sp1.wServicePackMajor = 1;
   return HostinfoVerifyVersion(sp1, {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR},
                                VER_GREATER_EQUAL);
}

bool HostinfoIs64Bit()
{
   // The native variant is needed because GetSystemInfo describes the emulated 32-bit processor to
   // a 32-bit process on 64-bit Windows.
   SYSTEM_INFO system = {};
   GetNativeSystemInfo(&system);
   return system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

BuildInfo HostinfoReadBuildInfo()
{
   DWORD revision = 0;
   if (!HostinfoReadVersionValue("UBR", &revision, sizeof revision, REG_DWORD)) {
      // A failed read may have left something in the variable, so it is set back to 0.
      revision = 0;
   }
   return {HostinfoReadBuildNumber(), revision, HostinfoIsServer()};
}

// The running system's edition as the given version of Windows knows it; nullptr if not listed.
template <typename Edition, size_t count>
const Edition* HostinfoFindEdition(const Edition (&editions)[count], DWORD major, DWORD minor)
{
   // GetProductInfo translates the product type into one that the given version knows, so the
   // answer depends on major and minor and not just on the running system.
   DWORD productType = PRODUCT_UNDEFINED;
   if (!GetProductInfo(major, minor, 0, 0, &productType)) {
      return nullptr;
   }
   // The first row that lists the product type wins. For a plain array the iterator is a pointer,
   // so it can be returned as it is.
   const Edition* edition = std::ranges::find_if(editions, [&](const Edition& candidate) {
      return std::ranges::count(candidate.productTypes, productType) != 0;
   });
   return edition != std::end(editions) ? edition : nullptr;
}

// Leaves the names empty.
void HostinfoBeginDescription(HostinfoOSDescription* os, Family family, bool server)
{
   *os = {family.number, server ? family.serverVariant : family.clientVariant, "", ""};
}

// With add64, "windows9" becomes "windows9-64".
void HostinfoSetShortName(HostinfoOSDescription* os, const char* name, bool add64 = false)
{
   Str_Sprintf(os->shortName, sizeof os->shortName, "%s%s", name, add64 ? "-64" : "");
}

// Appends at the terminator, so HostinfoBeginDescription must have emptied the name first. The
// room passed on is what remains of the array, terminator included.
template <typename... Args>
void HostinfoAddToLongName(HostinfoOSDescription* os, const char* format, Args... args)
{
   const size_t length = strlen(os->longName);
   Str_Sprintf(os->longName + length, sizeof os->longName - length, format, args...);
}

// Writes the same number to the detailed data and to the long name, as in ", 64-bit".
void HostinfoAddBitness(HostinfoOSDescription* os, bool is64Bit)
{
   const int bits = is64Bit ? 64 : 32;
   HostinfoSetField(kBitness, "%d", bits);
   HostinfoAddToLongName(os, ", %d-bit", bits);
}

// Expects the kernel version in its field: it is also the build that ends the long name.
void HostinfoEndDescription(HostinfoOSDescription* os, Version version, uint32_t build)
{
   // This must come before the pretty name is set below, which copies the finished long name.
   HostinfoAddToLongName(os, " (Build %s)", detailedData[kKernelVersion].value);
   HostinfoSetField(kBuildNumber, "%d", build);
   HostinfoSetField(kDistroVersion, "%d.%d", version.major, version.minor);
   HostinfoSetField(kPrettyName, "%s", os->longName);
}

// For versions whose kernel version is the build number alone. It has to be stored before
// HostinfoEndDescription reads it back.
void HostinfoEndWithoutRevision(HostinfoOSDescription* os, Version version)
{
   const uint32_t build = HostinfoReadBuildNumber();
   HostinfoSetField(kKernelVersion, "%d", build);
   HostinfoEndDescription(os, version, build);
}

void HostinfoOSWindows7(Version version, HostinfoOSDescription* os)
{
   const bool is64Bit = HostinfoIs64Bit();
   // The version 6.0 is passed for the lookup, whatever version the handler was called with.
   const Windows7Edition* edition = HostinfoFindEdition(kWindows7Editions, 6, 0);

   HostinfoBeginDescription(os, kWindows7Family, HostinfoIsServer());
   if (edition && edition->server) {
      HostinfoSetShortName(os, "windows7srv-64");
   } else {
      HostinfoSetShortName(os, "windows7", is64Bit);
   }
   HostinfoAddToLongName(os, "%s", edition ? edition->name : "Windows 7");
   HostinfoAddBitness(os, is64Bit);
   if (HostinfoIsWindows7Sp1OrLater()) {
      // Comes after the bitness, which gives "Windows 7 Professional, 64-bit Service Pack 1 (Build
      // 7601)".
      HostinfoAddToLongName(os, " Service Pack 1");
   }
   HostinfoEndWithoutRevision(os, version);
}

void HostinfoOSWindows8(Version version, HostinfoOSDescription* os)
{
   const bool server = HostinfoIsServer();
   const bool is64Bit = HostinfoIs64Bit();
   // Both 6.2 and 6.3 look up their edition as 6.3; the release shows in the name below.
   const Windows8Edition* edition = HostinfoFindEdition(kWindows8Editions, 6, 3);
   if (!edition) {
      edition = server ? &kWindows8Server : &kWindows8Client;
   }

   HostinfoBeginDescription(os, kWindows8Family, server);
   if (server) {
      HostinfoSetShortName(os, "windows8srv-64");
   } else {
      HostinfoSetShortName(os, "windows8", is64Bit);
   }
   // The table's text is itself the format. With the Pro row, 6.3 gives "Windows 8.1 Pro" and 6.2
   // gives "Windows 8 Pro".
   HostinfoAddToLongName(os, edition->nameFormat, version.minor == 3 ? edition->secondRelease : "");
   HostinfoAddBitness(os, is64Bit);
   HostinfoEndWithoutRevision(os, version);
}

// Returns a reference to a constant of this file, so it stays valid. Build 17763 is the first to
// give "Windows Server 2019"; 17762 still gives "Windows Server 2016".
const ServerRelease& HostinfoFindServer(std::span<const ServerRelease> releases, uint32_t build)
{
   const auto release = std::ranges::find_if(releases, [&](const ServerRelease& candidate) {
      return candidate.firstBuild <= build && build <= candidate.lastBuild;
   });
   return release != releases.end() ? *release : kUnknownServer;
}

// Serves Windows 10 and 11 alike; what differs between them comes from the ModernWindows. Servers
// are named by build, clients by edition.
void HostinfoOSModern(const ModernWindows& windows, Version version, BuildInfo build,
                      HostinfoOSDescription* os)
{
   // Servers count as 64-bit without asking, which agrees with the "-64" in their short names.
   const bool is64Bit = build.server || HostinfoIs64Bit();

   HostinfoBeginDescription(os, windows.family, build.server);
   if (build.server) {
      const ServerRelease& release = HostinfoFindServer(windows.servers, build.number);
      HostinfoSetShortName(os, release.shortName);
      HostinfoAddToLongName(os, "%s", release.longName);
   } else {
      const ModernEdition* edition = HostinfoFindEdition(kModernEditions, windows.major, 0);
      HostinfoSetShortName(os, windows.shortName, is64Bit);
      // An edition that is not listed leaves the plain name, such as "Windows 10".
      HostinfoAddToLongName(os, "%s%s", windows.longName, edition ? edition->suffix : "");
   }
   HostinfoAddBitness(os, is64Bit);
   // Build 19045 with revision 3803 gives "19045.3803". HostinfoEndDescription puts this field
   // into the long name, so it has to be set first.
   HostinfoSetField(kKernelVersion, "%d.%d", build.number, build.revision);
   HostinfoEndDescription(os, version, build.number);
}

void HostinfoOSWindows10(Version version, BuildInfo build, HostinfoOSDescription* os)
{
   HostinfoOSModern(kWindows10, version, build, os);
}

void HostinfoOSWindows11(Version version, BuildInfo build, HostinfoOSDescription* os)
{
   HostinfoOSModern(kWindows11, version, build, os);
}

// Windows 11 and its servers report the version of Windows 10.
void HostinfoOSWindows10Entry(Version version, HostinfoOSDescription* os)
{
   const BuildInfo build = HostinfoReadBuildInfo();
   // The limit depends on the kind of system. An unreadable build is 0 and therefore goes to
   // Windows 10.
   if (build.number < (build.server ? kFirstServer2022Build : kFirstWindows11Build)) {
      HostinfoOSWindows10(version, build, os);
   } else {
      HostinfoOSWindows11(version, build, os);
   }
}

void HostinfoOSWindows11Entry(Version version, HostinfoOSDescription* os)
{
   HostinfoOSWindows11(version, HostinfoReadBuildInfo(), os);
}

// The handler receives the version that matched, because one handler can serve several rows.
struct VersionHandler {
   Version version;
   void (*describe)(Version version, HostinfoOSDescription* os);
};

constexpr VersionHandler kVersionHandlers[] = {
   {{6, 1}, HostinfoOSWindows7},        {{6, 2}, HostinfoOSWindows8},
   {{6, 3}, HostinfoOSWindows8},        {{6, 4}, HostinfoOSWindows10Entry},
   {{10, 0}, HostinfoOSWindows10Entry}, {{11, 0}, HostinfoOSWindows11Entry},
};

// GetVersionEx would report no more than the manifest of the host program admits to. 0.0 if the
// version cannot be had.
Version HostinfoRunningVersion()
{
   // The function is looked up at run time in ntdll.dll, which is loaded in every Windows process.
   const auto getVersion =
      LookUpFunction<LONG WINAPI(OSVERSIONINFOW*)>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
   OSVERSIONINFOW info = {};
   info.dwOSVersionInfoSize = sizeof info;
   // RtlGetVersion returns an NTSTATUS, where 0 is success. The 0.0 returned otherwise matches no
   // row of kVersionHandlers.
   if (!getVersion || getVersion(&info) != 0) {
      return {};
   }
   return {info.dwMajorVersion, info.dwMinorVersion};
}

} // namespace

// Splits to / from into a mantissa from 0.5 up to 1 and a power of two, then keeps 32 bits of the
// mantissa. From 10,000,000 to 1,000,000,000 the ratio is 100 = 0.78125 * 2^7, so the multiplier
// is 3355443200 and the shift is 32 - 7 = 25.
bool HostinfoScaleFactor(uint64_t from, uint64_t to, HostinfoScale* scale)
{
   if (from == 0 || to == 0) {
      return false;
   }
   int exponent = 0;
   const double mantissa = std::frexp(static_cast<double>(to) / from, &exponent);
   // Exponents from -31 to 32 pass, which keeps the shift between 63 and 0.
   if (exponent <= -kMultiplierBits || exponent > kMultiplierBits) {
      return false;
   }
   // A mantissa just below 1 rounds up to 2^32.
   const double multiplier =
      std::min<double>(std::ldexp(mantissa, kMultiplierBits) + 0.5, UINT32_MAX);
   *scale = {static_cast<uint32_t>(multiplier), static_cast<uint32_t>(kMultiplierBits - exponent)};
   return true;
}

uint64_t Hostinfo_SystemTimerNS()
{
   using Product = unsigned __int128;

   // Fetched before the counter is read, so that the first call's setup does not lie between the
   // reading and the return.
   const HostinfoScale scale = HostinfoTimerScale();
   LARGE_INTEGER counter = {};
   QueryPerformanceCounter(&counter);

   // A 64-bit count times a 32-bit multiplier needs up to 96 bits. With a 10 MHz counter, 64 bits
   // would overflow after about nine minutes.
   const Product product = Product{static_cast<uint64_t>(counter.QuadPart)} * scale.multiplier;
   // Adding half of the divisor rounds to the nearest nanosecond. For a shift of 0 the half is 0,
   // and nothing is added.
   const Product half = (Product{1} << scale.shift) / 2;
   return static_cast<uint64_t>((product + half) >> scale.shift);
}

bool Hostinfo_DescribeOS(HostinfoOSDescription* description)
{
   const Version version = HostinfoRunningVersion();
   for (const VersionHandler& handler : kVersionHandlers) {
      // Both numbers must match exactly; a newer version is not treated like the nearest known
      // one. Until a row matches, neither the description nor the detailed data is touched.
      if (handler.version.major == version.major && handler.version.minor == version.minor) {
         handler.describe(version, description);
         return true;
      }
   }
   return false;
}

std::span<const HostinfoDetailedField> Hostinfo_DetailedData()
{
   // The span refers to the array itself, so a later Hostinfo_DescribeOS changes what its holder
   // sees.
   return detailedData;
}
