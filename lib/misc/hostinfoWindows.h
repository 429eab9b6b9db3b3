// The machine that the process runs on: its nanosecond timer and its version of Windows.

#pragma once

#include <cstdint>
#include <span>

// Nanoseconds since an arbitrary moment, by the performance counter.
uint64_t Hostinfo_SystemTimerNS();

// Turns a count at one rate into a count at another: count * multiplier / 2^shift.
struct HostinfoScale {
   uint32_t multiplier;
   uint32_t shift;
};

// False when the rates are about 2^32 or more times apart, or one of them is 0.
bool HostinfoScaleFactor(uint64_t from, uint64_t to, HostinfoScale* scale);

struct HostinfoOSDescription {
   uint32_t family;     // 9 for Windows 7, 10 for 8, 11 for 10, 12 for 11, each with its servers
   uint32_t variant;    // from 20 on, two to a family: client, then server
   char shortName[128]; // "windows9-64"
   char longName[512];  // "Windows 10 Pro, 64-bit (Build 19045.3803)"
};

// Describes the running Windows and brings the detailed data up to date. False, with nothing
// written, for a version that is not known. Only one thread at a time may describe the system.
bool Hostinfo_DescribeOS(HostinfoOSDescription* description);

struct HostinfoDetailedField {
   const char* name;
   char value[1024];
};

// The process-wide details of the system, as it was last described.
std::span<const HostinfoDetailedField> Hostinfo_DetailedData();
