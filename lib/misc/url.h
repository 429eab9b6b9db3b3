// The addresses of the pages on the information host, which is the build setting QL_INFO_HOST.

#pragma once

#include <cstdint>

// The page's URL, for the caller to free; on request with the parameters that the page takes.
// nullptr for an unknown page, and when memory runs out. Any thread may call it.
char* Url_Get(uint32_t id, bool withParameters);
