// The diagnostic hook for progress messages. It stands apart from the others because it formats.

#pragma once

// Formats a message, as Str_Asprintf does, for the debug output, which discards it.
void Debug(const char* format, ...);
