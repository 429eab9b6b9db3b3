#include "lib/misc/product.h"

#include <atomic>

#include "lib/misc/memory.h"
#include "lib/string/str.h"

namespace {

constinit std::atomic<const char*> registryKeyPath = nullptr;

} // namespace

const char* Product_GetName()
{
   return "Quillara";
}

const char* Product_GetRegistryKeyPath()
{
   const char* published = registryKeyPath;
   if (published) {
      return published;
   }
   HeapPtr<char> path(Str_SafeAsprintf(nullptr, "SOFTWARE\\Qelvar, Inc.\\%s", Product_GetName()));
   return registryKeyPath.compare_exchange_strong(published, path.get()) ? path.release()
                                                                         : published;
}
