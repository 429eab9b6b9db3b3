#include "common/resources.h"

#include <atomic>

#include "common/text.h"

namespace {

constexpr UINT kStringsPerBlock = 16;

template <typename Char>
using LoadStringFn = int(WINAPI*)(HINSTANCE, UINT, Char*, int);

template <typename Char>
bool Load(LoadStringFn<Char> loadString, std::basic_string<Char>* out, UINT id, HMODULE module)
{
   if (!module) {
      module = GetResourceModule();
   }
   const HRSRC block =
      FindResourceW(module, MAKEINTRESOURCEW(id / kStringsPerBlock + 1), RT_STRING);
   const DWORD capacity = block ? SizeofResource(module, block) / sizeof(Char) : 0;
   if (capacity == 0) {
      return false;
   }
   // Any one string of a block fits the size of the whole.
   out->assign(capacity, Char());
   const int length = loadString(module, id, out->data(), static_cast<int>(capacity));
   CutAtNul(out);
   return length != 0;
}

template <typename Char>
std::basic_string<Char> FromTextOrId(LoadStringFn<Char> loadString, const Char* textOrId)
{
   if (!IS_INTRESOURCE(textOrId)) {
      return textOrId;
   }
   std::basic_string<Char> text;
   if (textOrId) {
      Load(loadString, &text, ResourceId(textOrId), nullptr);
   }
   return text;
}

} // namespace

HMODULE& GetResourceModule()
{
   // Not a local static with a run-time initialiser: for the first of those, the runtime that the
   // DLL ships with creates a semaphore that it never closes, so each unload of the DLL left one.
   static constinit HMODULE module = nullptr;
   HMODULE unset = nullptr;
   std::atomic_ref(module).compare_exchange_strong(unset, GetModuleHandleW(nullptr));
   return module;
}

bool LoadResourceString(std::string* out, UINT id, HMODULE module)
{
   return Load(LoadStringA, out, id, module);
}

bool LoadResourceStringW(std::wstring* out, UINT id, HMODULE module)
{
   return Load(LoadStringW, out, id, module);
}

std::string StringFromTextOrId(const char* textOrId)
{
   return FromTextOrId(LoadStringA, textOrId);
}

std::wstring WStringFromTextOrId(const wchar_t* textOrId)
{
   return FromTextOrId(LoadStringW, textOrId);
}
