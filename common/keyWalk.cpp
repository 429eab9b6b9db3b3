#include "common/keyWalk.h"

#include <sddl.h>
#include <winternl.h>

#include <deque>
#include <optional>

#include "common/owners.h"
#include "common/registry.h"
#include "common/text.h"

namespace {

// What a walk needs to tell a key from a link, and to judge a link.
constexpr REGSAM kExamineAccess = KEY_QUERY_VALUE | READ_CONTROL;

constexpr wchar_t kLinkValue[] = L"SymbolicLinkValue";

// Where the hives of the users lie, each user's own and that of its classes.
constexpr std::wstring_view kUserHives = L"\\Registry\\User\\";
constexpr std::wstring_view kClassesHiveSuffix = L"_Classes";

std::wstring RootName(HKEY root)
{
   const std::string_view name = Util_GetRootKeyName(root);
   return {name.begin(), name.end()}; // ASCII
}

// Where a walk stands: the key that it reached and, below a root, the key above it and the name
// that leads from there, both held, so that the key can be opened again as itself for a change.
struct WalkPlace {
   WalkedKey key;
   WalkedKey parent;
   std::wstring name;
};

// Opens the key where the walk stands again, as itself below the parent that the walk holds, with
// the rights of the next step, and makes sure that it is still no link. A key is never reopened
// from itself by an empty name, which some Vista systems did not survive for a link without its
// value, one that reads as a plain key.
LSTATUS OpenAgain(const WalkPlace& at, REGSAM access, UniqueKey& key)
{
   UniqueKey opened;
   LSTATUS status = OpenKeyAsItself(at.parent.get(), at.name, access | KEY_QUERY_VALUE, opened);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   switch (TestForLink(opened.get(), &status)) {
   case LinkTest::kPlainKey:
      key = std::move(opened);
      return ERROR_SUCCESS;
   case LinkTest::kLink:
      return ERROR_KEY_DELETED; // the key that was judged has made way for a link
   case LinkTest::kUnknown:
      break;
   }
   return status;
}

// Makes the missing key, or opens as itself one that appeared meanwhile, for the walk to judge like
// any other. `failed` tells a key that could not be made from one that could not be opened.
LSTATUS CreateComponent(const WalkPlace& at, const std::wstring& name,
                        const KeyWalkOptions& options, UniqueKey& key, bool& failed)
{
   UniqueKey creatable;
   if (!at.key.IsRoot()) {
      if (const LSTATUS status = OpenAgain(at, KEY_CREATE_SUB_KEY | options.view, creatable)) {
         failed = true;
         return status;
      }
   }
   const LSTATUS status =
      CreateKeyAsItself(creatable ? creatable.get() : at.key.get(), name, options.createOptions,
                        kExamineAccess | options.view, key, nullptr);
   failed = status != ERROR_SUCCESS;
   return status;
}

struct LinkTarget {
   HKEY root;
   std::wstring path;
};

// Reads where the link, opened as itself, points, as a root and a path below it.
LSTATUS ReadLinkTarget(HKEY link, LinkTarget& target)
{
   DWORD type = REG_NONE;
   DWORD size = 0;
   if (const LSTATUS status = RegQueryValueExW(link, kLinkValue, nullptr, &type, nullptr, &size)) {
      return status;
   }
   std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
   size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
   if (const LSTATUS status = RegQueryValueExW(link, kLinkValue, nullptr, &type,
                                               reinterpret_cast<BYTE*>(text.data()), &size)) {
      return status;
   }
   if (type != REG_LINK) {
      return ERROR_BAD_PATHNAME;
   }
   text.resize(size / sizeof(wchar_t));
   text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));

   const std::pair<std::wstring_view, HKEY> roots[] = {
      {L"\\Registry\\Machine\\", HKEY_LOCAL_MACHINE},
      {kUserHives, HKEY_USERS},
   };
   for (const auto& [prefix, root] : roots) {
      const auto matches = StartsWithNoCase(text, prefix);
      if (!matches) {
         return GetLastError();
      }
      if (*matches && text.size() > prefix.size()) {
         target = {root, text.substr(prefix.size())};
         return ERROR_SUCCESS;
      }
   }
   return ERROR_BAD_PATHNAME;
}

bool EqualNoCase(std::wstring_view one, std::wstring_view other)
{
   return one.size() == other.size() && StartsWithNoCase(one, other).value_or(false);
}

// Of ntdll, which the Windows headers for programs do not declare.
extern "C" NTSTATUS NTAPI NtQueryKey(HANDLE key, ULONG infoClass, void* info, ULONG size,
                                     ULONG* needed);

// The full name of the key that the handle stands for, as the registry keeps it:
// "\REGISTRY\USER\S-1-5-21-…\Software\Link".
LSTATUS ReadKeyName(HKEY key, std::wstring& name)
{
   constexpr ULONG kKeyNameInformation = 3;
   constexpr auto kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
   constexpr auto kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
   // A ULONG of length, then the name's units.
   std::vector<ULONG> info(128);
   for (;;) {
      ULONG needed = 0;
      const NTSTATUS status = NtQueryKey(key, kKeyNameInformation, info.data(),
                                         static_cast<ULONG>(info.size() * sizeof(ULONG)), &needed);
      if (status == kBufferOverflow || status == kBufferTooSmall) {
         info.resize(needed / sizeof(ULONG) + 1);
         continue;
      }
      if (!NT_SUCCESS(status)) {
         return RtlNtStatusToDosError(status);
      }
      name.assign(reinterpret_cast<const wchar_t*>(&info[1]), info[0] / sizeof(wchar_t));
      return ERROR_SUCCESS;
   }
}

// The SID, as text, of the user that a hive below HKEY_USERS belongs to: that of its own hive, or
// of the hive of its classes. Hives that belong to no user give a text that is no SID.
std::wstring_view HiveUser(std::wstring_view hive)
{
   if (hive.size() > kClassesHiveSuffix.size() &&
       EqualNoCase(hive.substr(hive.size() - kClassesHiveSuffix.size()), kClassesHiveSuffix)) {
      hive.remove_suffix(kClassesHiveSuffix.size());
   }
   return hive;
}

bool IsClassesHiveOf(std::wstring_view hive, std::wstring_view user)
{
   return EqualNoCase(hive, std::wstring(user).append(kClassesHiveSuffix));
}

// The hive below HKEY_USERS in which a key of that full name lies; nothing for one elsewhere.
std::optional<std::wstring_view> UserHiveOf(std::wstring_view fullName)
{
   if (!StartsWithNoCase(fullName, kUserHives).value_or(false)) {
      return std::nullopt;
   }
   fullName.remove_prefix(kUserHives.size());
   const size_t end = fullName.find(L'\\');
   return end == std::wstring_view::npos ? std::nullopt : std::optional(fullName.substr(0, end));
}

// A link that lies in one of a user's hives, and that leads into the hive of that user's classes,
// may be followed when none but that user and the system accounts could have made it so: the user
// may change that hive as a whole, so the link reaches only what the user could change already.
// HKEY_CURRENT_USER\Software\Classes is such a link on Windows. A user's link to anywhere else, its
// own hive included, whose Software\Policies only administrators may change, is judged as every
// other link is.
LinkTrust JudgeLinkInUserHive(HKEY link, const LinkTarget& target, DWORD* error)
{
   std::wstring name;
   if (const LSTATUS status = ReadKeyName(link, name)) {
      *error = status;
      return LinkTrust::kUnreadable;
   }
   const auto hive = UserHiveOf(name);
   const auto targetNames = SplitKeyPath(target.path);
   if (!hive || target.root != HKEY_USERS || targetNames.empty() ||
       !IsClassesHiveOf(targetNames.front(), HiveUser(*hive))) {
      return LinkTrust::kUntrusted;
   }
   LocalPtr<void> user;
   if (!ConvertStringSidToSidW(std::wstring(HiveUser(*hive)).c_str(), OutPtr(user))) {
      return LinkTrust::kUntrusted;
   }
   return JudgeUserLink(link, user.get(), error);
}

// Walks through the names, and leaves `at` at the key that the last leads to.
KeyWalkResult Walk(HKEY root, const std::vector<std::wstring_view>& names,
                   const KeyWalkOptions& options, WalkPlace& at)
{
   std::deque<std::wstring> pending(names.begin(), names.end());
   at = {WalkedKey(root), {}, {}};
   std::wstring shown = RootName(root);
   int linksFollowed = 0;
   while (!pending.empty()) {
      std::wstring name = std::move(pending.front());
      pending.pop_front();
      const std::wstring here = shown + L"\\" + name;
      const auto refuse = [&](LSTATUS error) {
         return KeyWalkResult{KeyWalkEnd::kRefused, error, here};
      };

      UniqueKey next;
      LSTATUS status = OpenKeyAsItself(at.key.get(), name, kExamineAccess | options.view, next);
      if (IsKeyNotFound(status) && options.create) {
         bool failed = false;
         status = CreateComponent(at, name, options, next, failed);
         if (failed) {
            return {KeyWalkEnd::kFailed, status, here};
         }
      }
      if (IsKeyNotFound(status)) {
         return {KeyWalkEnd::kAbsent, status, here};
      }
      if (status != ERROR_SUCCESS) {
         return refuse(status);
      }

      switch (TestForLink(next.get(), &status)) {
      case LinkTest::kUnknown:
         return refuse(status);
      case LinkTest::kPlainKey:
         at.parent = std::move(at.key);
         at.key = WalkedKey(std::move(next));
         at.name = std::move(name);
         shown = here;
         continue;
      case LinkTest::kLink:
         break;
      }
      // Read first, for the rule of a user's own link; a target that cannot be read refuses only
      // once the link is found trusted.
      LinkTarget target;
      const LSTATUS targetError = ReadLinkTarget(next.get(), target);
      DWORD error = ERROR_SUCCESS;
      LinkTrust trust = JudgeLink(next.get(), SE_REGISTRY_KEY, kRegistryLinkChangeRights, &error);
      if (trust == LinkTrust::kUntrusted && targetError == ERROR_SUCCESS) {
         trust = JudgeLinkInUserHive(next.get(), target, &error);
      }
      switch (trust) {
      case LinkTrust::kUnreadable:
         return refuse(error);
      case LinkTrust::kUntrusted:
         return refuse(ERROR_SUCCESS);
      case LinkTrust::kTrusted:
         break;
      }
      if (++linksFollowed > kMostLinksFollowed) {
         return refuse(ERROR_CANT_RESOLVE_FILENAME);
      }
      if (targetError != ERROR_SUCCESS) {
         return refuse(targetError);
      }
      const auto targetNames = SplitKeyPath(target.path);
      pending.insert(pending.begin(), targetNames.begin(), targetNames.end());
      at = {WalkedKey(target.root), {}, {}};
      shown = RootName(target.root);
   }
   return {KeyWalkEnd::kReached, ERROR_SUCCESS, shown};
}

} // namespace

std::vector<std::wstring_view> SplitKeyPath(std::wstring_view path)
{
   std::vector<std::wstring_view> names;
   for (size_t start = 0; start < path.size();) {
      const size_t end = path.find(L'\\', path.find_first_not_of(L'\\', start));
      names.push_back(path.substr(start, end - start));
      start = path.find_first_not_of(L'\\', end);
   }
   return names;
}

LinkTest TestForLink(HKEY key, LSTATUS* error)
{
   DWORD type = REG_NONE;
   const LSTATUS status = RegQueryValueExW(key, kLinkValue, nullptr, &type, nullptr, nullptr);
   if (status == ERROR_FILE_NOT_FOUND) {
      return LinkTest::kPlainKey;
   }
   if (status == ERROR_SUCCESS) {
      return type == REG_LINK ? LinkTest::kLink : LinkTest::kPlainKey;
   }
   *error = status;
   return LinkTest::kUnknown;
}

bool IsKeyNotFound(LSTATUS status)
{
   return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

LSTATUS OpenKeyAsItself(HKEY parent, const std::wstring& name, REGSAM access, UniqueKey& key)
{
   return RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK, access, OutPtr(key));
}

LSTATUS CreateKeyAsItself(HKEY parent, const std::wstring& name, DWORD options, REGSAM access,
                          UniqueKey& key, DWORD* disposition)
{
   return RegCreateKeyExW(parent, name.c_str(), 0, nullptr, options | REG_OPTION_OPEN_LINK, access,
                          nullptr, OutPtr(key), disposition);
}

KeyWalkResult OpenKeyForChange(HKEY root, std::wstring_view path, REGSAM access,
                               const KeyWalkOptions& options, WalkedKey& key)
{
   WalkPlace reached;
   KeyWalkResult result = Walk(root, SplitKeyPath(path), options, reached);
   if (result.end != KeyWalkEnd::kReached || reached.key.IsRoot()) {
      key = std::move(reached.key);
      return result;
   }
   UniqueKey opened;
   if (const LSTATUS status = OpenAgain(reached, access | options.view, opened)) {
      return {KeyWalkEnd::kFailed, status, result.stoppedAt};
   }
   key = WalkedKey(std::move(opened));
   return result;
}

KeyWalkResult OpenParentForChange(HKEY root, std::wstring_view path, const KeyWalkOptions& options,
                                  WalkedKey& parent, std::wstring& lastName)
{
   auto names = SplitKeyPath(path);
   lastName = names.empty() ? std::wstring() : std::wstring(names.back());
   if (!names.empty()) {
      names.pop_back();
   }
   WalkPlace reached;
   KeyWalkResult result = Walk(root, names, options, reached);
   parent = std::move(reached.key);
   return result;
}
