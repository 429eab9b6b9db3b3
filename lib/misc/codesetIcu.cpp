#include "lib/misc/codesetIcu.h"

#include <unicode/ucnv.h>

#include <iterator>
#include <memory>

#include "lib/misc/codeset.h"

namespace {

constexpr size_t kPivotUnits = 1024;

using UniqueConverter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

struct Callbacks {
   UConverterToUCallback toUnicode;
   UConverterFromUCallback fromUnicode;
};

Callbacks CodeSetIcuCallbacks(uint32_t flags)
{
   if (flags == kCodeSetStop) {
      return {UCNV_TO_U_CALLBACK_STOP, UCNV_FROM_U_CALLBACK_STOP};
   }
   if (flags & kCodeSetSubstitute) {
      return {UCNV_TO_U_CALLBACK_SUBSTITUTE, UCNV_FROM_U_CALLBACK_SUBSTITUTE};
   }
   return {UCNV_TO_U_CALLBACK_SKIP, UCNV_FROM_U_CALLBACK_SKIP};
}

// ICU's calls do nothing once the status is a failure, so it is checked only after the last.
UniqueConverter CodeSetIcuOpen(const char* codeSet, uint32_t flags, UErrorCode* status)
{
   UniqueConverter converter(ucnv_open(codeSet, status), ucnv_close);
   const Callbacks callbacks = CodeSetIcuCallbacks(flags);
   ucnv_setToUCallBack(converter.get(), callbacks.toUnicode, nullptr, nullptr, nullptr, status);
   ucnv_setFromUCallBack(converter.get(), callbacks.fromUnicode, nullptr, nullptr, nullptr, status);
   return converter;
}

} // namespace

bool CodeSetIcuConvert(const char* sourceCodeSet, std::string_view text, const char* targetCodeSet,
                       uint32_t flags, DynBuf* out)
{
   UErrorCode status = U_ZERO_ERROR;
   const UniqueConverter from = CodeSetIcuOpen(sourceCodeSet, flags, &status);
   const UniqueConverter to = CodeSetIcuOpen(targetCodeSet, flags, &status);
   if (U_FAILURE(status)) {
      return false;
   }

   // The pivot holds UTF-16 that is on its way between the two, also while the output grows.
   UChar pivot[kPivotUnits];
   UChar* pivotSource = pivot;
   UChar* pivotTarget = pivot;
   const char* source = text.data();
   size_t size = out->size;
   size_t needed = size + text.size();
   do {
      if (needed > out->allocated && !DynBuf_Enlarge(out, needed)) {
         return false;
      }
      char* target = out->data + size;
      status = U_ZERO_ERROR;
      ucnv_convertEx(to.get(), from.get(), &target, out->data + out->allocated, &source,
                     text.data() + text.size(), pivot, &pivotSource, &pivotTarget, std::end(pivot),
                     /*reset=*/false, /*flush=*/true, &status);
      size = target - out->data;
      needed = out->allocated + 1;
   } while (status == U_BUFFER_OVERFLOW_ERROR);

   if (U_FAILURE(status)) {
      return false;
   }
   out->size = size;
   return true;
}

bool CodeSetIcuValidate(std::string_view text, const char* codeSet)
{
   // Without a buffer ICU goes through all of the text to measure it, and then reports an overflow.
   UErrorCode status = U_ZERO_ERROR;
   const UniqueConverter converter = CodeSetIcuOpen(codeSet, kCodeSetStop, &status);
   ucnv_toUChars(converter.get(), nullptr, 0, text.data(), static_cast<int32_t>(text.size()),
                 &status);
   return U_SUCCESS(status) || status == U_BUFFER_OVERFLOW_ERROR;
}
