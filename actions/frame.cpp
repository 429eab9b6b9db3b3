#include "actions/frame.h"

#include "lib/misc/handles.h"

namespace {

bool IsHostLoggingSwitchOn()
{
   UniqueKey key;
   return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc.\\QlxLog", 0,
                        KEY_READ | KEY_WOW64_64KEY, OutPtr(key)) == ERROR_SUCCESS;
}

} // namespace

void Inst_BeginCustomActionLog(const char* tag)
{
   Inst_SetHostLogging(IsHostLoggingSwitchOn());
   Inst_SetupLogging(nullptr, tag, nullptr, nullptr);
}

void Inst_EndCustomActionLog()
{
   Inst_EndLogging();
}
