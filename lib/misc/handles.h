// Owners of Windows resources. Closing a resource can change the last error, so read it while the
// owner is still alive, or keep it with a PreserveErrors.

#pragma once

#include <windows.h>

#include <cerrno>
#include <memory>
#include <type_traits>

template <auto close>
struct Closer {
   template <typename T>
   void operator()(T* resource) const
   {
      close(resource);
   }
};

// Owns a pointer-like handle, null meaning none, that the given function closes.
template <typename Handle, auto close>
using UniqueResource = std::unique_ptr<std::remove_pointer_t<Handle>, Closer<close>>;

using UniqueHandle = UniqueResource<HANDLE, CloseHandle>;
using UniqueFind = UniqueResource<HANDLE, FindClose>;
using UniqueKey = UniqueResource<HKEY, RegCloseKey>;
using UniqueModule = UniqueResource<HMODULE, FreeLibrary>;

template <typename T>
using LocalPtr = UniqueResource<T*, LocalFree>;

// For the calls that fail with INVALID_HANDLE_VALUE: UniqueHandle file(NullIfInvalid(CreateFileW...
inline HANDLE NullIfInvalid(HANDLE handle)
{
   return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Lets a call fill an owner through an out-parameter: RegOpenKeyExW(..., OutPtr(key)). The owner
// takes the resource at the end of the full expression, so it must not be used within that.
template <typename Owner>
class OutPtr {
public:
   explicit OutPtr(Owner& owner) : owner_(owner) {}
   OutPtr(const OutPtr&) = delete;
   OutPtr& operator=(const OutPtr&) = delete;
   ~OutPtr() { owner_.reset(resource_); }

   operator typename Owner::pointer *() { return &resource_; }

private:
   Owner& owner_;
   typename Owner::pointer resource_ = nullptr;
};

// Puts errno and the last error back, when it goes out of scope, to what they were when it was
// made.
class PreserveErrors {
public:
   PreserveErrors() = default;
   PreserveErrors(const PreserveErrors&) = delete;
   PreserveErrors& operator=(const PreserveErrors&) = delete;
   ~PreserveErrors()
   {
      errno = errno_;
      SetLastError(lastError_);
   }

private:
   DWORD lastError_ = GetLastError();
   int errno_ = errno;
};

// Finds an export by name and gives it its type; nullptr when there is none:
//    const auto isWow64 = LookUpFunction<decltype(IsWow64Process)>(kernel32, "IsWow64Process");
template <typename Function>
Function* LookUpFunction(HMODULE module, const char* name)
{
   return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
