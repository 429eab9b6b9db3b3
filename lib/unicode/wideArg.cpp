#include "lib/unicode/wideArg.h"

#include <cstdlib>

#include "lib/misc/handles.h"
#include "lib/unicode/unicodeSimpleBase.h"

WideArg::WideArg(const char* utf8)
   : text_(static_cast<wchar_t*>(Unicode_GetAllocBytes(utf8, kEncodingUtf16Le))),
     failed_(utf8 && !text_)
{
}

WideArg::~WideArg()
{
   const PreserveErrors preserve;
   free(text_);
}
