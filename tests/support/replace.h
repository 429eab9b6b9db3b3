// Replaces one Windows call for one scope, for what the test machine cannot do or cannot be made
// to fail at. The product is not changed for it: the program's import slot is.
//
//    DECLARE_IMPORT(Sleep);   // at file scope, outside any namespace
//
//    Replace sleep(__imp_Sleep, [&](DWORD ms) { slept += ms; });
//    Replace open(__imp_OpenServiceW, [real = __imp_OpenServiceW](auto... args) { ... });
//    Replace denied(__imp_DeleteService, FAIL_WITH(ERROR_ACCESS_DENIED));

#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#define DECLARE_IMPORT(name) extern "C" decltype(&name) __imp_##name

// Turns a callable into a plain function pointer, which is valid while this object lives.
class Thunk {
public:
   template <typename Result, typename... Args, typename Callable>
   Thunk(Result (*)(Args...), Callable callable)
   {
      // There is one of these for every type of callable, and every lambda has its own type.
      static Callable* current = nullptr;
      Result (*const function)(Args...) = [](Args... args) -> Result {
         return (*current)(args...);
      };
      address_ = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));

      Callable* const outer = std::exchange(current, new Callable(std::move(callable)));
      callable_.reset(current, [outer](Callable* mine) {
         current = outer;
         delete mine;
      });
   }

   FARPROC Address() const { return address_; }

private:
   FARPROC address_;
   std::shared_ptr<void> callable_;
};

class Replace {
public:
   template <typename Function, typename Callable>
   Replace(Function*& slot, Callable callable)
      : thunk_(slot, std::move(callable)), slot_(&slot), original_(Exchange(thunk_.Address()))
   {
   }
   Replace(const Replace&) = delete;
   Replace& operator=(const Replace&) = delete;
   ~Replace() { Exchange(original_); }

private:
   FARPROC Exchange(FARPROC function) const;

   Thunk thunk_;
   void* slot_;
   FARPROC original_;
};

// The same for a function that the product looks up by name:
//
//    ReplaceLookup missing("GetProductInfo");
//    ReplaceLookup edition("GetProductInfo", As<decltype(GetProductInfo)>, [](auto...) { ... });
class ReplaceLookup {
public:
   // The function is not found.
   explicit ReplaceLookup(std::string name);

   template <typename Function, typename Callable>
   ReplaceLookup(std::string name, Function* type, Callable callable)
      : ReplaceLookup(std::move(name))
   {
      thunk_ = std::make_unique<Thunk>(type, std::move(callable));
   }
   ~ReplaceLookup();

private:
   std::string name_;
   std::unique_ptr<Thunk> thunk_;
   const ReplaceLookup* outer_;
   Replace getProcAddress_;
};

template <typename Function>
constexpr Function* As = nullptr;

// Converts to FALSE, 0 or nullptr, whichever a function returns.
struct ZeroResult {
   template <typename T>
   operator T() const
   {
      return T();
   }
};

// A replacement that sets the last error and fails. A macro, so that each use is a lambda, and
// thereby a Thunk, of its own.
#define FAIL_WITH(error)                                 \
   [failWithCode = static_cast<DWORD>(error)](auto...) { \
      SetLastError(failWithCode);                        \
      return ZeroResult();                               \
   }
