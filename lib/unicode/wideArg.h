// What the UTF-8 wrappers of wide calls share:
//
//    const WideArg widePath(path);
//    return widePath.Failed() ? FailUntranslatable(FALSE) : DeleteFileW(widePath.Get());

#pragma once

#include <windows.h>

#include <cerrno>

// The UTF-16 form of an argument that may be nullptr. Its end leaves errno and the last error as
// the wide call set them.
class WideArg {
public:
   explicit WideArg(const char* utf8);
   WideArg(const WideArg&) = delete;
   WideArg& operator=(const WideArg&) = delete;
   ~WideArg();

   // True for malformed UTF-8. The wide call must not be made then: nullptr would change its
   // meaning.
   bool Failed() const { return failed_; }

   wchar_t* Get() const { return text_; }

private:
   wchar_t* text_;
   bool failed_;
};

// Reports a failed argument through errno and the last error, and returns the wrapper's result.
template <typename Result>
Result FailUntranslatable(Result result)
{
   errno = EILSEQ;
   SetLastError(ERROR_NO_UNICODE_TRANSLATION);
   return result;
}
