#include "common/loadOrder.h"

#include <algorithm>
#include <vector>

#include "common/keyWalk.h"
#include "common/log.h"
#include "common/text.h"
#include "lib/misc/handles.h"

namespace {

constexpr wchar_t kGroupOrderKey[] = L"SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\services\\";

// In load order, and without the count that goes before them in the registry.
using Tags = std::vector<DWORD>;

LSTATUS OpenServiceKey(const std::wstring& serviceName, UniqueKey& key)
{
   return RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kServicesKey + serviceName).c_str(), 0, KEY_READ,
                        OutPtr(key));
}

LSTATUS QueryTag(HKEY serviceKey, DWORD* tag)
{
   DWORD size = sizeof *tag;
   return RegQueryValueExW(serviceKey, L"Tag", nullptr, nullptr, reinterpret_cast<BYTE*>(tag),
                           &size);
}

LSTATUS ReadGroupOrderList(HKEY key, const wchar_t* group, Tags* tags)
{
   DWORD size = 0;
   if (const LSTATUS status = RegQueryValueExW(key, group, nullptr, nullptr, nullptr, &size)) {
      Inst_LogAlways("ERROR: Can't open GroupOrderList %S (%u)", group, status);
      return status;
   }
   if (size < sizeof(DWORD) || size % sizeof(DWORD) != 0) {
      Inst_LogAlways("ERROR: The GroupOrderList appears to have a malformed length: %d", size);
      return ERROR_INVALID_DATA;
   }

   std::vector<DWORD> entry(size / sizeof(DWORD));
   DWORD sizeRead = size;
   if (const LSTATUS status = RegQueryValueExW(key, group, nullptr, nullptr,
                                               reinterpret_cast<BYTE*>(entry.data()), &sizeRead)) {
      Inst_LogAlways("ERROR: Can't open GroupOrderList %S with len %u (%u)", group, size, status);
      return status;
   }
   if (sizeRead != size) {
      Inst_LogAlways("ERROR: The GroupOrderList length changed during reads: new %d vs old %d",
                     sizeRead, size);
      return ERROR_BUSY;
   }
   if (const auto count = static_cast<DWORD>(entry.size() - 1); entry.front() != count) {
      Inst_LogAlways(
         "ERROR: The GroupOrderList's first field is malformed, was %d expected %d based on length %d",
         entry.front(), count, size);
      return ERROR_INVALID_DATA;
   }
   tags->assign(entry.begin() + 1, entry.end());
   return ERROR_SUCCESS;
}

// A group's entry, which is edited in memory and reaches the registry in a single write.
class GroupEntry {
public:
   explicit GroupEntry(const std::wstring& group) : group_(group.c_str()) {}

   LSTATUS Read()
   {
      // Reached as every key that is changed is, through trusted links only; a link that is not
      // trusted fails as a key that may not be changed.
      const KeyWalkResult walk =
         OpenKeyForChange(HKEY_LOCAL_MACHINE, kGroupOrderKey, KEY_ALL_ACCESS, {}, key_);
      if (walk.end != KeyWalkEnd::kReached) {
         const LSTATUS status = walk.error != ERROR_SUCCESS ? walk.error : ERROR_CANT_ACCESS_FILE;
         Inst_LogAlways("ERROR: Can't open GroupOrderList (%u)", status);
         return status;
      }
      const LSTATUS status = ReadGroupOrderList(key_.get(), group_, &tags_);
      if (status != ERROR_SUCCESS) {
         Inst_LogAlways("ERROR: Read of load order group failed (%u)", status);
      }
      return status;
   }

   // False when the tag is not listed.
   bool Remove(DWORD tag)
   {
      const auto found = std::ranges::find(tags_, tag);
      if (found == tags_.end()) {
         Inst_LogAlways("INFO: Tag %u not found in GroupOrderList %S, skipping list update", tag,
                        group_);
         return false;
      }
      tags_.erase(found);
      return true;
   }

   void Insert(DWORD tag, DWORD afterTag)
   {
      const auto found = std::ranges::find(tags_, afterTag);
      tags_.insert(found == tags_.end() ? found : found + 1, tag);
   }

   LSTATUS Write() const
   {
      std::vector<DWORD> entry = tags_;
      entry.insert(entry.begin(), static_cast<DWORD>(tags_.size()));
      const LSTATUS status =
         RegSetValueExW(key_.get(), group_, 0, REG_BINARY, reinterpret_cast<BYTE*>(entry.data()),
                        static_cast<DWORD>(entry.size() * sizeof(DWORD)));
      if (status != ERROR_SUCCESS) {
         Inst_LogAlways("ERROR: Failed to set GroupOrderList %S (%u)", group_, status);
      }
      return status;
   }

private:
   const wchar_t* group_;
   WalkedKey key_;
   Tags tags_;
};

} // namespace

LSTATUS AddServiceToLoadOrderByTag(const std::wstring& group, const std::wstring& afterService,
                                   DWORD tag)
{
   GroupEntry entry(group);
   if (const LSTATUS status = entry.Read()) {
      Inst_LogAlways("ERROR: RemoveServiceFromLoadOrderByTag failed with (%u).", status);
      return status;
   }
   entry.Remove(tag);

   UniqueKey serviceKey;
   if (const LSTATUS status = OpenServiceKey(afterService, serviceKey)) {
      Inst_LogAlways("ERROR: Can't open group order list %S%S (%u)", kServicesKey,
                     afterService.c_str(), status);
      return status;
   }
   DWORD afterTag = 0;
   if (const LSTATUS status = QueryTag(serviceKey.get(), &afterTag)) {
      Inst_LogAlways("ERROR: No Tag value for %S%S (%u)", kServicesKey, afterService.c_str(),
                     status);
      return status;
   }
   entry.Insert(tag, afterTag);
   return entry.Write();
}

LSTATUS RemoveServiceFromLoadOrderByTag(const std::wstring& group, DWORD tag)
{
   GroupEntry entry(group);
   if (const LSTATUS status = entry.Read()) {
      return status;
   }
   return entry.Remove(tag) ? entry.Write() : ERROR_SUCCESS;
}

LSTATUS RemoveServiceFromLoadOrder(const std::wstring& group, const std::string& serviceName)
{
   const auto wideName = Utf8ToWide(serviceName);
   UniqueKey serviceKey;
   if (const LSTATUS status =
          wideName ? OpenServiceKey(*wideName, serviceKey) : ERROR_NO_UNICODE_TRANSLATION) {
      Inst_LogAlways("ERROR: Can't open service key %S%s (%u)", kServicesKey, serviceName.c_str(),
                     status);
      return status;
   }
   DWORD tag = 0;
   if (const LSTATUS status = QueryTag(serviceKey.get(), &tag)) {
      Inst_LogAlways("ERROR: Can't open Tag value for service key %S%s (%u)", kServicesKey,
                     serviceName.c_str(), status);
      return status;
   }
   return RemoveServiceFromLoadOrderByTag(group, tag);
}

std::optional<DWORD> ReadServiceTag(const std::wstring& serviceName)
{
   UniqueKey serviceKey;
   DWORD tag = 0;
   // Windows' tags begin at 1, and 0 stands for none.
   if (OpenServiceKey(serviceName, serviceKey) != ERROR_SUCCESS ||
       QueryTag(serviceKey.get(), &tag) != ERROR_SUCCESS || tag == 0) {
      return std::nullopt;
   }
   return tag;
}
