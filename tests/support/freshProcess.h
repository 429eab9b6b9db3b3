// Runs a statement in a new process: for code that ends the process, and for state that a process
// sets up only once. The new process runs the test again from its start up to the statement.

#pragma once

#include <string>

#include <gmock/gmock.h>

// Expects the statement to panic with exactly this line.
#define EXPECT_PANIC(statement, line) EXPECT_PANIC_THAT(statement, testing::StrEq(line))

#define EXPECT_PANIC_THAT(statement, matcher)                                \
   EXPECT_EXIT((CopyDebuggerOutputToStderr(), static_cast<void>(statement)), \
               testing::ExitedWithCode(-1), testing::Matcher<const std::string&>(matcher))

// Runs a block, with any expectations in it: IN_FRESH_PROCESS({ EXPECT_EQ(...); });
#define IN_FRESH_PROCESS(...) \
   EXPECT_EXIT(([&] __VA_ARGS__(), ExitWithTestResult()), testing::ExitedWithCode(0), "")

void CopyDebuggerOutputToStderr();
[[noreturn]] void ExitWithTestResult();
