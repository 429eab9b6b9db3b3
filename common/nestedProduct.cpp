#include "common/nestedProduct.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "common/registry.h"
#include "lib/string/str.h"

namespace {

constexpr char kClientsValue[] = "Clients";
constexpr char kNoParent[] = ":";

// Where in the braced GUID each character of the packed code comes from.
constexpr unsigned char kPackedOrder[kPackedProductCodeSize - 1] = {
   8,  7,  6,  5,  4,  3,  2,  1,  13, 12, 11, 10, 18, 17, 16, 15,
   21, 20, 23, 22, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33, 36, 35,
};

std::optional<std::string> ProductKeyPath(const std::string& productCode)
{
   char packed[kPackedProductCodeSize];
   if (!Util_MungeProductCode(productCode.c_str(), packed, sizeof packed)) {
      return std::nullopt;
   }
   return std::string("Installer\\Products\\") + packed;
}

} // namespace

BOOL Util_MungeProductCode(const char* productCode, char* out, DWORD outSize)
{
   if (outSize < kPackedProductCodeSize || strlen(productCode) <= std::ranges::max(kPackedOrder)) {
      return FALSE;
   }
   for (const unsigned char position : kPackedOrder) {
      *out++ = productCode[position];
   }
   *out = '\0';
   return TRUE;
}

BOOL MsiUtil_IsMsiNested(const std::string& productCode, char* parent)
{
   Inst_Log(kLogInfo, "MsiUtil_IsMsiNested: Checking Nested-ness of ProductCode: %s",
            productCode.c_str());
   if (productCode.empty()) {
      Inst_Log(kLogError, "MsiUtil_IsMsiNested: Error in ProductCode");
      return FALSE;
   }
   const auto path = ProductKeyPath(productCode);
   if (!path) {
      Inst_Log(kLogError, "MsiUtil_IsMsiNested: Error munging ProductCode");
      return FALSE;
   }
   if (!Util_DoesKeyExist(HKEY_CLASSES_ROOT, path->c_str(), TRUE)) {
      Inst_Log(kLogError, "MsiUtil_IsMsiNested: MSI reg info for %s does not exist", path->c_str());
      return FALSE;
   }

   char clients[kParentProductSize] = {};
   if (!Util_GetKeyValueString(HKEY_CLASSES_ROOT, path->c_str(), kClientsValue, clients,
                               sizeof clients, TRUE, FALSE)) {
      Inst_Log(kLogError, "MsiUtil_IsMsiNested: Error getting registry key %s for value %s",
               path->c_str(), kClientsValue);
      return FALSE;
   }
   if (clients[0] == kNoParent[0]) {
      Inst_Log(kLogError, "MsiUtil_IsMsiNested: MSI reg info for %s indicates it is not nested",
               productCode.c_str());
      return FALSE;
   }
   if (parent) {
      Str_Strcpy(parent, clients, kParentProductSize);
   }
   return TRUE;
}

BOOL MsiUtil_UnnestMsi(const std::string& productCode)
{
   if (productCode.empty()) {
      Inst_Log(kLogError, "MsiUtil_UnnestMsi: Empty product code");
      return FALSE;
   }
   char parent[kParentProductSize];
   if (!MsiUtil_IsMsiNested(productCode, parent)) {
      Inst_Log(kLogInfo, "MsiUtil_UnnestMsi: product code '%s' is not nested.  Nothing to be done.",
               productCode.c_str());
      return TRUE;
   }
   const auto path = ProductKeyPath(productCode);
   if (!path) {
      Inst_Log(kLogError, "MsiUtil_UnnestMsi: Failed to munge product code '%s'",
               productCode.c_str());
      return FALSE;
   }
   if (!Util_DoesKeyExist(HKEY_CLASSES_ROOT, path->c_str(), TRUE)) {
      Inst_Log(kLogError, "MsiUtil_UnnestMsi: MSI registry info for '%s' does not exist",
               path->c_str());
      return FALSE;
   }

   // Kept as it has always been written: a multi-string with only one NUL.
   if (!Util_SetKeyValue(HKEY_CLASSES_ROOT, path->c_str(), kClientsValue, REG_MULTI_SZ, kNoParent,
                         sizeof kNoParent, REG_OPTION_NON_VOLATILE, TRUE)) {
      Inst_Log(kLogError, "MsiUtil_UnnestMsi: Failed to write %s\\%s", path->c_str(),
               kClientsValue);
      return FALSE;
   }
   const std::string sourceList = *path + "\\SourceList";
   if (!Util_CreateKey(HKEY_CLASSES_ROOT, sourceList.c_str(), REG_OPTION_NON_VOLATILE, FALSE)) {
      Inst_Log(kLogError, "MsiUtil_UnnestMsi: Failed to create registry key %s",
               sourceList.c_str());
      return FALSE;
   }
   Inst_Log(kLogInfo, "MsiUtil_UnnestMsi: Successfully decoupled %s from parent installer %s",
            productCode.c_str(), parent);
   return TRUE;
}
