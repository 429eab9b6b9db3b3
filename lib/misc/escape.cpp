#include "lib/misc/escape.h"

#include <cstring>
#include <span>

#include "lib/misc/dynBuf.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool EscapeAppendEscaped(DynBuf* out, const char* prefix, unsigned char byte)
{
   const char digits[] = {kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
   return DynBuf_Append(out, prefix, strlen(prefix)) && DynBuf_Append(out, digits, sizeof digits);
}

} // namespace

char* Escape_Bytes(const char* prefix, const EscapeTable& table, const void* bytes, size_t length,
                   size_t* resultLength)
{
   ScopedDynBuf out;
   for (const unsigned char byte : std::span(static_cast<const unsigned char*>(bytes), length)) {
      if (!(table[byte] ? EscapeAppendEscaped(&out, prefix, byte)
                        : DynBuf_Append(&out, &byte, 1))) {
         return nullptr;
      }
   }
   if (!DynBuf_Append(&out, "", 1)) {
      return nullptr;
   }
   DynBuf_Trim(&out); // A shrink that fails keeps the text in the larger block.
   if (resultLength) {
      *resultLength = out.size - 1;
   }
   return DynBuf_Detach(&out);
}
