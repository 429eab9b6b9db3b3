#pragma once

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include "lib/misc/handles.h"

// A self-relative descriptor, for a replaced call to hand out where Wine keeps none.
inline LocalPtr<void> DescriptorFromSddl(const wchar_t* sddl)
{
   LocalPtr<void> descriptor;
   EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                    OutPtr(descriptor), nullptr));
   return descriptor;
}
