#include "common/localeText.h"

#include <cwchar>

#include "common/resources.h"
#include "common/text.h"

namespace {

using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;

// `direction` is the facet's member `in` or `out`.
template <typename To, typename From, typename Direction>
To* Convert(Direction direction, To* dst, int dstSize, const From* src, int srcLength,
            const std::locale& locale)
{
   To* end = dst;
   if (srcLength > 0) {
      std::mbstate_t state = {};
      const From* next = nullptr;
      (std::use_facet<Facet>(locale).*direction)(state, src, src + srcLength, next, dst,
                                                 dst + dstSize, end);
   }
   *end = To();
   return dst;
}

} // namespace

char* WideToNarrow(char* dst, int dstSize, const wchar_t* src, int srcLength,
                   const std::locale& locale)
{
   return Convert(&Facet::out, dst, dstSize, src, srcLength, locale);
}

wchar_t* NarrowToWide(wchar_t* dst, int dstSize, const char* src, int srcLength,
                      const std::locale& locale)
{
   return Convert(&Facet::in, dst, dstSize, src, srcLength, locale);
}

std::string StringFromWideTextOrId(const wchar_t* textOrId)
{
   if (IS_INTRESOURCE(textOrId)) {
      return StringFromTextOrId(MAKEINTRESOURCEA(ResourceId(textOrId)));
   }
   constexpr double kBytesPerUnit = 1.3;
   const int length = static_cast<int>(wcslen(textOrId));
   const int room = static_cast<int>(length * kBytesPerUnit);
   std::string text(room + 1, '\0');
   WideToNarrow(text.data(), room, textOrId, length, std::locale());
   CutAtNul(&text);
   return text;
}
