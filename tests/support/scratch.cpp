#include "tests/support/scratch.h"

#include <winternl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "lib/misc/handles.h"

namespace fs = std::filesystem;

namespace {

// Wine reuses process ids quickly, so the time keeps a name apart from what a crashed test left.
std::string UniqueName()
{
   static std::atomic<int> count;
   return "qltest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) +
          "-" + std::to_string(count++);
}

std::string Join(const std::string& path, std::string_view relative)
{
   return relative.empty() ? path : path + "\\" + std::string(relative);
}

void DeleteTree(const std::wstring& path)
{
   SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
   if (DeleteFileW(path.c_str())) {
      return;
   }
   WIN32_FIND_DATAW entry;
   UniqueFind search(NullIfInvalid(FindFirstFileW((path + L"\\*").c_str(), &entry)));
   for (bool more = search != nullptr; more; more = FindNextFileW(search.get(), &entry)) {
      if (const std::wstring name = entry.cFileName; name != L"." && name != L"..") {
         DeleteTree(path + L"\\" + name);
      }
   }
   search.reset();
   RemoveDirectoryW(path.c_str());
}

UniqueKey OpenKey(HKEY root, const std::string& path, REGSAM access)
{
   UniqueKey key;
   RegOpenKeyExW(root, Wide(path).c_str(), 0, access, OutPtr(key));
   return key;
}

} // namespace

std::wstring Wide(std::string_view utf8)
{
   std::wstring text(utf8.size(), L'\0');
   text.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8.size(), text.data(), text.size()));
   return text;
}

std::string Narrow(std::wstring_view utf16)
{
   std::string text(utf16.size() * 3, '\0');
   text.resize(WideCharToMultiByte(CP_UTF8, 0, utf16.data(), utf16.size(), text.data(), text.size(),
                                   nullptr, nullptr));
   return text;
}

HANDLE MakeBelow(HANDLE parent, const std::wstring& name, bool folder)
{
   const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
   UNICODE_STRING text = {bytes, bytes, const_cast<wchar_t*>(name.data())};
   OBJECT_ATTRIBUTES attributes;
   InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
   IO_STATUS_BLOCK io = {};
   HANDLE made = nullptr;
   const NTSTATUS status = NtCreateFile(
      &made, FILE_TRAVERSE | FILE_ADD_SUBDIRECTORY | FILE_ADD_FILE | SYNCHRONIZE, &attributes, &io,
      nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
      (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
   EXPECT_TRUE(NT_SUCCESS(status)) << "cannot make " << Narrow(name) << ": " << std::hex << status;
   return NT_SUCCESS(status) ? made : nullptr;
}

std::string FixturePath(std::string_view name)
{
   wchar_t program[MAX_PATH];
   GetModuleFileNameW(nullptr, program, MAX_PATH);
   return Join(Narrow(fs::path(program).parent_path().native()), name);
}

bool Exists(const std::string& path)
{
   return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadBytes(const std::string& path)
{
   std::ifstream file(fs::path(Wide(path)), std::ios::binary);
   return {std::istreambuf_iterator<char>(file), {}};
}

ScratchDir::ScratchDir() : path_("C:\\windows\\temp\\" + UniqueName())
{
   AddFolder({});
}

ScratchDir::~ScratchDir()
{
   DeleteTree(L"\\\\?\\" + Wide(path_));
}

std::string ScratchDir::Path(std::string_view relative) const
{
   return Join(path_, relative);
}

std::string ScratchDir::AddFolder(std::string_view relative) const
{
   fs::create_directories(Wide(Path(relative)));
   return Path(relative);
}

std::string ScratchDir::AddFile(std::string_view relative, std::string_view bytes) const
{
   const fs::path path = Wide(Path(relative));
   fs::create_directories(path.parent_path());
   std::ofstream file(path, std::ios::binary);
   EXPECT_TRUE(file << bytes << std::flush) << "cannot write " << Path(relative);
   return Path(relative);
}

RegistryValue RegistryValue::Units(DWORD type, std::wstring_view units)
{
   return {type, {reinterpret_cast<const char*>(units.data()), units.size() * sizeof(wchar_t)}};
}

RegistryValue RegistryValue::String(std::string_view text)
{
   return Units(REG_SZ, Wide(text) + L'\0');
}

RegistryValue RegistryValue::Dword(DWORD number)
{
   return {REG_DWORD, {reinterpret_cast<const char*>(&number), sizeof number}};
}

void PrintTo(const RegistryValue& value, std::ostream* out)
{
   *out << "type " << value.type << " " << testing::PrintToString(value.bytes);
}

ScratchKey::ScratchKey() : ScratchKey(HKEY_CURRENT_USER, "Software\\" + UniqueName()) {}

ScratchKey::ScratchKey(HKEY root, std::string path) : root_(root), path_(std::move(path))
{
   Delete();
}

ScratchKey::~ScratchKey()
{
   Delete();
}

void ScratchKey::Delete() const
{
   RegDeleteTreeW(root_, Wide(path_).c_str());
}

std::string ScratchKey::Path(std::string_view subKey) const
{
   return Join(path_, subKey);
}

void ScratchKey::AddKey(std::string_view subKey) const
{
   UniqueKey key;
   EXPECT_EQ(RegCreateKeyW(root_, Wide(Path(subKey)).c_str(), OutPtr(key)), ERROR_SUCCESS);
}

bool ScratchKey::HasKey(std::string_view subKey) const
{
   return OpenKey(root_, Path(subKey), KEY_READ) != nullptr;
}

void ScratchKey::Set(std::string_view subKey, std::string_view name,
                     const RegistryValue& value) const
{
   AddKey(subKey);
   // Windows takes in a terminator that lies just behind string data, so none may lie there.
   const std::string padded = value.bytes + "??";
   EXPECT_EQ(RegSetValueExW(OpenKey(root_, Path(subKey), KEY_WRITE).get(), Wide(name).c_str(), 0,
                            value.type, reinterpret_cast<const BYTE*>(padded.data()),
                            value.bytes.size()),
             ERROR_SUCCESS);
}

std::optional<RegistryValue> ScratchKey::Get(std::string_view subKey, std::string_view name) const
{
   const UniqueKey key = OpenKey(root_, Path(subKey), KEY_READ);
   RegistryValue value = {};
   DWORD size = 0;
   if (!key || RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, &value.type, nullptr,
                                &size) != ERROR_SUCCESS) {
      return std::nullopt;
   }
   value.bytes.resize(size);
   RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, nullptr,
                    reinterpret_cast<BYTE*>(value.bytes.data()), &size);
   return value;
}
