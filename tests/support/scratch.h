// Real files and registry keys for a test, made and read with Windows' own calls. All text is
// UTF-8. A set-up step that fails, fails the test.

#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The path of a file that is built beside the test programs.
std::string FixturePath(std::string_view name);

bool Exists(const std::string& path);

// The file's bytes; empty when there is no such file.
std::string ReadBytes(const std::string& path);

// Makes a folder, or an empty file, of that name below the folder that `parent` holds, as relative
// opens nest a tree deeper than any path could; returns the handle to what it made, null on
// failure.
HANDLE MakeBelow(HANDLE parent, const std::wstring& name, bool folder);

// A new, empty folder, deleted with all that is in it at the end of the scope.
class ScratchDir {
public:
   ScratchDir();
   ScratchDir(const ScratchDir&) = delete;
   ScratchDir& operator=(const ScratchDir&) = delete;
   ~ScratchDir();

   // The full path of the folder, without a final backslash, or of something in it.
   std::string Path(std::string_view relative = {}) const;

   // These make the folders on the way and return the full path.
   std::string AddFolder(std::string_view relative) const;
   std::string AddFile(std::string_view relative, std::string_view bytes = {}) const;

private:
   std::string path_;
};

struct RegistryValue {
   DWORD type;
   std::string bytes;

   // Exactly these units: a terminator is stored only if it is among them.
   static RegistryValue Units(DWORD type, std::wstring_view units);
   // A REG_SZ with its terminator.
   static RegistryValue String(std::string_view text);
   static RegistryValue Dword(DWORD number);

   bool operator==(const RegistryValue&) const = default;
};

void PrintTo(const RegistryValue& value, std::ostream* out);

// A registry key that is deleted, with all that is below it, at the start and the end of the scope.
// It exists once something is added to it. An empty sub-key means the key itself.
class ScratchKey {
public:
   // A key under HKEY_CURRENT_USER that no other test uses.
   ScratchKey();
   ScratchKey(HKEY root, std::string path);
   ScratchKey(const ScratchKey&) = delete;
   ScratchKey& operator=(const ScratchKey&) = delete;
   ~ScratchKey();

   HKEY Root() const { return root_; }
   std::string Path(std::string_view subKey = {}) const;

   void AddKey(std::string_view subKey = {}) const;
   bool HasKey(std::string_view subKey = {}) const;

   void Set(std::string_view subKey, std::string_view name, const RegistryValue& value) const;
   std::optional<RegistryValue> Get(std::string_view subKey, std::string_view name) const;

private:
   void Delete() const;

   HKEY root_;
   std::string path_;
};
