// The copy of the installer log that the hypervisor's host keeps.

#pragma once

#include <windows.h>

#include <cstddef>

// Sends the host one request for every non-empty line of the text that has its line end, and
// overwrites the line ends with NULs. FALSE when the text is nullptr or any request failed.
BOOL Inst_SendLogToHost(char* text, size_t length);
