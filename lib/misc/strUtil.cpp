#include "lib/misc/strUtil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/misc/memory.h"

bool StrUtil_StartsWith(const char* text, const char* prefix)
{
   return std::string_view(text).starts_with(prefix);
}

bool StrUtil_EndsWith(const char* text, const char* suffix)
{
   return std::string_view(text).ends_with(suffix);
}

char* StrUtil_GetNextToken(uint32_t* index, const char* text, const char* delimiters)
{
   const size_t start = *index + strspn(text + *index, delimiters);
   const size_t length = strcspn(text + start, delimiters);
   *index = static_cast<uint32_t>(start + length);
   return length == 0 ? nullptr : Mem_SafeStrndup(text + start, length);
}

bool StrUtil_StrToUint(uint32_t* value, const char* text)
{
   char* end = nullptr;
   errno = 0;
   *value = strtoul(text, &end, 0);
   return end != text && *end == '\0' && errno != ERANGE;
}
