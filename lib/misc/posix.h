// The C runtime's file functions for UTF-8 paths. They fail with both errno and the last error set:
// for malformed UTF-8 to EILSEQ and ERROR_NO_UNICODE_TRANSLATION, and for a path of MAX_PATH UTF-16
// units or more without the \\?\ prefix to ENAMETOOLONG and ERROR_FILENAME_EXCED_RANGE.

#pragma once

#include <cstdio>

#include "lib/unicode/wideArg.h"

// Whether those functions take the converted path. When not, errno and the last error are set.
bool Posix_AcceptPath(const WideArg& path);

int Posix_Access(const char* path, int mode);
FILE* Posix_Fopen(const char* path, const char* mode);

// The permissions count only with _O_CREAT.
int Posix_Open(const char* path, int flags, int permissions = 0);
