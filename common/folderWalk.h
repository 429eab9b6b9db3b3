// Reaching a folder, or the folder of a file, for a deletion: the path is opened once, at the root
// of its volume or share, and every component after it is opened as itself, relative to the handle
// of the one before, and judged through its own handle. A junction or symbolic link on the way is
// followed only when it is trusted. What the walk reaches is then changed through those handles,
// so nothing that takes a name's place meanwhile is reached.
//
// The log lines begin with the name of the function that walks, `who`.

#pragma once

#include <windows.h>

#include <winternl.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/misc/handles.h"

// Of ntdll, which the Windows headers for programs do not declare. A folder's entries are read
// through it one at a time.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apc,
                                               void* apcContext, IO_STATUS_BLOCK* io, void* data,
                                               ULONG size, FILE_INFORMATION_CLASS type,
                                               BOOLEAN singleEntry, UNICODE_STRING* pattern,
                                               BOOLEAN restart);

// What a handle may do at each step. A folder on the way is passed, not listed: Windows'
// compatibility junctions, such as C:\Documents and Settings, deny listing to everyone. Traversal
// is access to the folder's contents, so the sharing of such a handle, without FILE_SHARE_DELETE,
// keeps the folder from being renamed away while it is held.
constexpr ACCESS_MASK kPassAccess =
   FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr ACCESS_MASK kEmptyAccess = kPassAccess | FILE_LIST_DIRECTORY;
// FILE_WRITE_ATTRIBUTES clears the read-only attribute, which would keep it.
constexpr ACCESS_MASK kRemoveOnlyAccess = DELETE | FILE_WRITE_ATTRIBUTES;
constexpr ACCESS_MASK kRemoveAccess = kEmptyAccess | kRemoveOnlyAccess;
constexpr ACCESS_MASK kRemoveFileAccess =
   DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

enum class OpenAs {
   kFolder,
   kFile,
   kFileDeletedAtClose, // which fails for a read-only file
};

// Opens one name below the folder that `parent` holds, as itself: a reparse point is opened, not
// followed. A folder is shared for reading and writing only, so that it is held; a file for
// deletion too, as DeleteFileW shares it. Returns a Windows error code.
DWORD OpenBelow(HANDLE parent, const std::wstring& name, ACCESS_MASK access, OpenAs kind,
                UniqueHandle& object);

// Opens a folder below `parent` as OpenBelow does, to be emptied and removed. One that another
// program holds without sharing its deletion, as every program holds its current folder, is opened
// without kRemoveOnlyAccess, which still keeps it from being renamed away: it may be emptied, and
// `unremovable` then says why it cannot be removed, ERROR_SHARING_VIOLATION. Returns a Windows
// error code.
DWORD OpenFolderToRemove(HANDLE parent, const std::wstring& name, ACCESS_MASK access,
                         UniqueHandle& folder, DWORD& unremovable);

// Whether an open failed because the object, or a folder on its path, does not exist.
bool IsMissing(DWORD error);

void LogOpenFailure(const char* who, const wchar_t* path, DWORD error);

// The names to walk for a path that a package gives, after the \\?\ prefix, or nothing when it is
// not to be walked: the path is not fully qualified, and so would be resolved against the current
// folder of the installer's process, or, for a folder, it spells the root of a drive or a share.
// Each refusal is logged with the path.
std::optional<std::vector<std::wstring>> NamesToWalk(const wchar_t* path, const char* who,
                                                     bool folder);

// What the handle stands for, its attributes and its identity; nothing, and the check logged as
// failed, when that cannot be read.
std::optional<BY_HANDLE_FILE_INFORMATION> ReadInformation(HANDLE object, const wchar_t* path,
                                                          const char* who);
std::optional<DWORD> ReadAttributes(HANDLE object, const wchar_t* path, const char* who);

// Which file or folder it is, whatever name or handle reached it.
struct FileIdentity {
   DWORD volume;
   ULONGLONG index;

   bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information);

// The folders and links that a tree deletion holds with DELETE and without FILE_SHARE_DELETE, as
// it empties them. Nothing can open them again for more than their attributes while they are
// held, so a walk to a link's target that meets one goes on through the deletion's own handle,
// which was judged when it was opened.
class HeldFolders {
public:
   // The deletion's handle to what has that identity; null when it holds nothing such.
   virtual HANDLE Find(const FileIdentity& identity) const = 0;

protected:
   ~HeldFolders() = default;
};

// Whether the reparse point that the handle, opened as itself, stands for leads elsewhere, as a
// junction or a symbolic link does: its tag is a name surrogate. The others, such as cloud files,
// projected folders, container layers and compressed or deduplicated files, name nothing else and
// are folders or files of their own, whoever owns them. One whose data cannot be read counts as a
// link, which is then judged as one.
bool IsLink(HANDLE reparsePoint);

// Judges the link that the handle, opened as itself, stands for; logs a refusal.
bool IsTrustedReparsePoint(HANDLE object, const wchar_t* path, const char* who);

// Whether a deletion may empty the folder that the handle stands for, which the final path decides:
// not the root of a volume or a share, a volume mounted on a folder included. Logs a refusal.
bool MayEmpty(HANDLE folder, const wchar_t* path);

enum class Reached {
   kFolder,
   kAbsent,
   kRefused,
};

// Where a link leads, as its own handle tells.
struct LinkTarget;

// Reaches a folder one component at a time through components that are already held. A link on
// the way is followed only when it is trusted: its target is read from its handle and
// walked from its root in the same way, so that a chain is judged link by link. A junction on a
// network share is not followed, since its server resolves it. Every handle stays open until the
// walk ends or is handed over.
class FolderWalk {
public:
   // `lastAccess` is what the folder that the last name stands for is opened with; what a link
   // there leads to gets it too, but for DELETE and FILE_WRITE_ATTRIBUTES: it is emptied, and
   // stays. `held`, when given, is what the deletion that walks holds, and outlives the walk.
   FolderWalk(const char* who, ACCESS_MASK lastAccess, const HeldFolders* held = nullptr)
      : who_(who), lastAccess_(lastAccess), heldFolders_(held)
   {
   }

   // Walks a path given by its names after \\?\.
   Reached Walk(std::vector<std::wstring> names);
   // Walks on from a trusted link that the caller has opened as itself, at an exact path whose
   // first `start` names are those of its volume or share. The walk holds the link from then on,
   // as the first of the handles that TakeAll gives.
   Reached Follow(UniqueHandle link, const std::wstring& path, size_t start);

   // Of the folder reached.
   HANDLE Folder() const { return held_.back().get(); }
   const std::wstring& Path() const { return path_; }
   size_t Start() const { return start_; }
   // Why what the path's last name stands for cannot be removed, as OpenFolderToRemove tells;
   // ERROR_SUCCESS when nothing was found to keep it.
   DWORD Unremovable() const { return unremovable_; }

   // The handles of what the path's last name stands for: the folder, or the link and what it led
   // to, the link first.
   std::vector<UniqueHandle> TakeLast();
   // Every handle, the way included.
   std::vector<UniqueHandle> TakeAll();

private:
   Reached Run();
   Reached FindStart();
   DWORD OpenStart(size_t count, UniqueHandle& start) const;
   Reached Open(size_t index);
   DWORD PassHeld(size_t index, UniqueHandle& object) const;
   Reached Examine(size_t index, const std::wstring& path, UniqueHandle object);
   Reached Redirect(size_t index, const std::wstring& path, const std::optional<LinkTarget>& target,
                    DWORD error);
   ACCESS_MASK AccessFor(size_t index) const;

   const char* who_;
   ACCESS_MASK lastAccess_;
   const HeldFolders* heldFolders_;
   std::vector<std::wstring> names_; // after \\?\, of what is walked to
   size_t start_ = 0;                // names of the volume or the share
   size_t opened_ = 0;               // names held so far
   std::wstring path_;               // \\?\ and the names held so far
   std::vector<UniqueHandle> held_;
   std::optional<size_t> lastFrom_; // where the handles of the last name begin
   DWORD unremovable_ = ERROR_SUCCESS;
   int links_ = 0;
};
