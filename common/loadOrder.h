// The order in which Windows loads the drivers of a group: the group's entry under the registry key
// GroupOrderList, a count followed by the drivers' tags.
//
// The edits return a registry status and log their failures. One that fails leaves the entry as it
// was; a malformed entry gives ERROR_INVALID_DATA.

#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Moves or inserts the tag right after that of afterService, or at the end when that is not listed.
// The group must have an entry.
LSTATUS AddServiceToLoadOrderByTag(const std::wstring& group, const std::wstring& afterService,
                                   DWORD tag);

// Removes the tag's first occurrence. A tag that is not listed is no failure.
LSTATUS RemoveServiceFromLoadOrderByTag(const std::wstring& group, DWORD tag);

// The same for the tag of a service, whose name is UTF-8.
LSTATUS RemoveServiceFromLoadOrder(const std::wstring& group, const std::string& serviceName);

// The tag that Windows has stored for the service, if any. Logs nothing.
std::optional<DWORD> ReadServiceTag(const std::wstring& serviceName);
