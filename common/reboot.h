// The list of components that need a restart: the ";"-separated value "Components" of the volatile
// key NeedReboot under the maker's key. There is no lock.

#pragma once

#include <windows.h>

#include <string>

// Appends the component, even when it is listed already. TRUE when the list was written.
BOOL Util_SetReboot(const char* component);

// The same, but a component that is listed in exactly this spelling is not added again.
BOOL Util_SetRebootW(const std::wstring& component);
