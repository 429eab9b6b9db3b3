// What the tests of the UTF-8 wrappers share.

#pragma once

#include <windows.h>

#include <cerrno>

#include <gtest/gtest.h>

constexpr char kMalformed[] = "a\xC3";

// Expects a call's result, and the errno and last error that it leaves.
#define EXPECT_FAILURE(call, result, errnoValue, lastError) \
   do {                                                     \
      errno = 0;                                            \
      SetLastError(0);                                      \
      const auto actual = (call);                           \
      const auto errors = std::pair(errno, GetLastError()); \
      EXPECT_EQ(actual, decltype(actual){result}) << #call; \
      EXPECT_EQ(errors.first, errnoValue) << #call;         \
      EXPECT_EQ(errors.second, DWORD{lastError}) << #call;  \
   } while (false)

#define EXPECT_UNTRANSLATABLE(call, result) \
   EXPECT_FAILURE(call, result, EILSEQ, ERROR_NO_UNICODE_TRANSLATION)
