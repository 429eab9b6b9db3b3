#include "tests/support/freshProcess.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tests/support/replace.h"

DECLARE_IMPORT(OutputDebugStringA);

void CopyDebuggerOutputToStderr()
{
   _setmode(_fileno(stderr), _O_BINARY);
   static const Replace debugger(__imp_OutputDebugStringA, [](const char* line) {
      fputs(line, stderr);
      fflush(stderr);
   });
}

void ExitWithTestResult()
{
   // GoogleTest prints nothing in the new process, but it shows its stderr when it fails.
   const testing::TestResult& result =
      *testing::UnitTest::GetInstance()->current_test_info()->result();
   for (int i = 0; i < result.total_part_count(); i++) {
      std::cerr << result.GetTestPartResult(i) << std::endl;
   }
   _exit(result.Failed() ? EXIT_FAILURE : EXIT_SUCCESS);
}
