// The library's string resources.

#pragma once

#include <windows.h>

#include <string>

// The module that resources come from: the host program, until DllMain stores the DLL here.
HMODULE& GetResourceModule();

// Load a string, the narrow one in the ANSI code page, from the module or else from the resource
// module. False when there is none; *out is then empty, or untouched if its whole block is missing.
bool LoadResourceString(std::string* out, UINT id, HMODULE module = nullptr);
bool LoadResourceStringW(std::wstring* out, UINT id, HMODULE module = nullptr);

// Take a text, the identifier of a string resource (MAKEINTRESOURCE) or nullptr for the empty text.
std::string StringFromTextOrId(const char* textOrId);
std::wstring WStringFromTextOrId(const wchar_t* textOrId);

// The identifier in a text-or-identifier argument for which IS_INTRESOURCE holds.
inline UINT ResourceId(const void* textOrId)
{
   return LOWORD(reinterpret_cast<ULONG_PTR>(textOrId));
}
