#include "tests/support/serviceWatch.h"

#include <gtest/gtest.h>

DECLARE_IMPORT(CloseServiceHandle);
DECLARE_IMPORT(CreateServiceW);
DECLARE_IMPORT(OpenSCManagerA);
DECLARE_IMPORT(OpenSCManagerW);
DECLARE_IMPORT(OpenServiceW);
DECLARE_IMPORT(Sleep);

template <typename Open>
auto ServiceWatch::Tracking(Open* open)
{
   return [this, open](auto... args) {
      const SC_HANDLE handle = open(args...);
      if (handle) {
         handles_.insert(handle);
      }
      return handle;
   };
}

ServiceWatch::ServiceWatch()
   : replaced_{
        {__imp_OpenSCManagerA, Tracking(__imp_OpenSCManagerA)},
        {__imp_OpenSCManagerW, Tracking(__imp_OpenSCManagerW)},
        {__imp_OpenServiceW, Tracking(__imp_OpenServiceW)},
        {__imp_CreateServiceW, Tracking(__imp_CreateServiceW)},
        {__imp_CloseServiceHandle,
         [this, close = __imp_CloseServiceHandle](SC_HANDLE handle) {
            EXPECT_EQ(handles_.erase(handle), 1u) << "closed a handle that is not open";
            return close(handle);
         }},
        {__imp_Sleep,
         [this, sleep = __imp_Sleep](DWORD ms) {
            pauses_.push_back(ms);
            if (sleepsForReal_) {
               sleep(ms);
            }
         }},
     }
{
}

ServiceWatch::~ServiceWatch()
{
   EXPECT_EQ(handles_.size(), 0u) << "service handles were left open";
}
