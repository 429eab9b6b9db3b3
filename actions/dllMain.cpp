#include <windows.h>

#include "common/resources.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID)
{
   GetResourceModule() = instance;
   return TRUE;
}
