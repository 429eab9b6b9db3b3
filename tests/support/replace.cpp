#include "tests/support/replace.h"

#include <cstring>

DECLARE_IMPORT(GetProcAddress);

namespace {

const ReplaceLookup* innermostLookup = nullptr;
decltype(&GetProcAddress) const realGetProcAddress = __imp_GetProcAddress;

} // namespace

FARPROC Replace::Exchange(FARPROC function) const
{
   const DWORD lastError = GetLastError();
   DWORD protection = 0;
   VirtualProtect(slot_, sizeof function, PAGE_READWRITE, &protection);
   FARPROC previous = nullptr;
   memcpy(&previous, slot_, sizeof previous);
   memcpy(slot_, &function, sizeof function);
   VirtualProtect(slot_, sizeof function, protection, &protection);
   SetLastError(lastError);
   return previous;
}

ReplaceLookup::ReplaceLookup(std::string name)
   : name_(std::move(name)), outer_(std::exchange(innermostLookup, this)),
     getProcAddress_(__imp_GetProcAddress, [](HMODULE module, const char* wanted) -> FARPROC {
        for (auto* lookup = innermostLookup; lookup; lookup = lookup->outer_) {
           if (!IS_INTRESOURCE(wanted) && lookup->name_ == wanted) {
              SetLastError(lookup->thunk_ ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
              return lookup->thunk_ ? lookup->thunk_->Address() : nullptr;
           }
        }
        return realGetProcAddress(module, wanted);
     })
{
}

ReplaceLookup::~ReplaceLookup()
{
   innermostLookup = outer_;
}
