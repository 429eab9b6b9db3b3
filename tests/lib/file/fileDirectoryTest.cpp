/*
 * Checks listing a directory in one call and walking it entry by entry, including retries while it
 * is busy. A walk is started, asked for entries until it returns false, and then ended, which
 * reports the final status. Failures are produced by replaced search functions or by a handle that
 * blocks the directory. The fixture gives each test its own directory and captures the warnings,
 * whose exact text and order are compared.
 */
#include "lib/file/fileDirectory.h"

#include <gmock/gmock.h>

#include "lib/misc/err.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "tests/lib/misc/simulatedTime.h"
#include "tests/support/scratch.h"
#include "tests/support/warnings.h"

DECLARE_IMPORT(FindClose);
DECLARE_IMPORT(FindFirstFileExW);
DECLARE_IMPORT(FindNextFileW);

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

class FileDirectory : public testing::Test {
protected:
   // Expects the listing to fail and to hand nothing out.
   void ExpectFailure(const char* path, DWORD error, uint32_t maxWaitMs = 0)
   {
      char** names = nullptr;
      EXPECT_EQ(FileListDirectoryRetry(path, maxWaitMs, &names), -1);
      EXPECT_EQ(GetLastError(), error);
      EXPECT_EQ(names, nullptr);
   }

   std::string ListingFailed(DWORD error) const
   {
      return "FILE: FileListDirectoryRetry: FindNextFile failure (" + std::to_string(error) +
             ") on (" + path_ + ")\n";
   }

   // This must stay in front of path_, which is initialised from it.
   ScratchDir dir_;
   std::string path_ = dir_.Path();
   CapturedWarnings warnings_;
};

TEST_F(FileDirectory, ListsEverythingButTheDotEntries)
{
   // Without a place for the names, the entries are only counted.
   EXPECT_EQ(File_ListDirectory(path_.c_str(), nullptr), 0);
   dir_.AddFile("中");
   dir_.AddFile("..dots");
   // This also creates "sub", which counts as one entry; the file inside it does not count.
   dir_.AddFile("sub\\deeper");
   EXPECT_EQ(File_ListDirectory((path_ + "\\").c_str(), nullptr), 3);

   HeapPtr<char*> names;
   ASSERT_EQ(File_ListDirectory(path_.c_str(), OutPtr(names)), 3);
   // Even a complete listing leaves this code as the last error, since reaching the end is how the
   // search finishes.
   EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
   EXPECT_THAT(std::vector<std::string>(names.get(), names.get() + 3),
               UnorderedElementsAre("中", "..dots", "sub"));
   // The names are separate allocations. HeapPtr frees only the array, so they have to be freed
   // before it goes.
   std::for_each_n(names.get(), 3, free);
   EXPECT_THAT(warnings_.Take(), IsEmpty());
}

TEST_F(FileDirectory, AWalkHandsOutOneEntryAtATime)
{
   dir_.AddFile("a");
   File_WalkDirectory* walk = File_WalkDirectoryStart(path_.c_str(), 0);
   ASSERT_NE(walk, nullptr);
   HeapPtr<char> name;
   EXPECT_TRUE(File_WalkDirectoryNext(walk, OutPtr(name)));
   EXPECT_STREQ(name.get(), "a");
   EXPECT_FALSE(File_WalkDirectoryNext(walk, nullptr));
   EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
   EXPECT_EQ(File_WalkDirectoryEnd(walk), DWORD{ERROR_SUCCESS});

   // A plain file is refused at the start already, so there is no walk to end.
   EXPECT_EQ(File_WalkDirectoryStart(dir_.AddFile("file").c_str(), 0), nullptr);
   EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(FileDirectory, WhatIsNotADirectoryCannotBeListed)
{
   ExpectFailure(dir_.AddFile("file").c_str(), ERROR_DIRECTORY);
   ExpectFailure(dir_.Path("missing").c_str(), ERROR_FILE_NOT_FOUND);
   ExpectFailure("\xFF", ERROR_INVALID_NAME);
   ExpectFailure(nullptr, ERROR_INVALID_ADDRESS);
}

TEST_F(FileDirectory, ASearchThatFindsNothingIsAnEmptyDirectory)
{
   // A directory may lack even the dot entries, so finding nothing in an existing one counts as
   // zero entries and not as an error.
   const Replace nothing(__imp_FindFirstFileExW, [](auto...) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
   });
   EXPECT_EQ(FileListDirectoryRetry(path_.c_str(), 500, nullptr), 0);
   EXPECT_THAT(warnings_.Take(), IsEmpty());
}

TEST_F(FileDirectory, ABusyDirectoryIsWaitedForUntilTheBudgetRunsOut)
{
   const SimulatedTime time;
   // Sharing nothing makes every other attempt to open the directory fail with error 32. The
   // backup flag is required to open a directory at all.
   const UniqueHandle holder(CreateFileW(Wide(path_).c_str(), GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
   const std::string notFound = "FILE: File_WalkDirectoryNext: Failed to find file. Error: 32\n";

   ExpectFailure(path_.c_str(), ERROR_SHARING_VIOLATION);
   EXPECT_THAT(time.Sleeps(), IsEmpty());
   EXPECT_THAT(warnings_.Take(), ElementsAre(notFound, ListingFailed(32)));

   // The budget adds one warning about the expired time in front of the two that also come without
   // waiting.
   ExpectFailure(path_.c_str(), ERROR_SHARING_VIOLATION, 200);
   EXPECT_GE(time.SleptMs(), 200u);
   EXPECT_THAT(warnings_.Take(),
               ElementsAre("FILE: FileBeginSearch: Retry time expired (200, " + path_ +
                              "\\*); last error " + Err_ErrorString(32) + " (32)\n",
                           notFound, ListingFailed(32)));
}

TEST_F(FileDirectory, AWalkThatBreaksOffFailsTheListing)
{
   dir_.AddFile("a");
   // The error is set after the real call. When the entries run out, the walk therefore sees a
   // read fault in place of ERROR_NO_MORE_FILES, and the names gathered so far must be dropped.
   const Replace broken(__imp_FindNextFileW, [real = __imp_FindNextFileW](auto... args) {
      const BOOL found = real(args...);
      SetLastError(ERROR_READ_FAULT);
      return found;
   });
   ExpectFailure(path_.c_str(), ERROR_READ_FAULT);
   EXPECT_THAT(warnings_.Take(),
               ElementsAre("FILE: File_WalkDirectoryNext: FindNextFile failed. Error code: 30\n",
                           ListingFailed(30)));
}

TEST_F(FileDirectory, ANameThatIsNotUnicodeIsCountedButCannotBeListed)
{
   dir_.AddFile("a");
   // The "a" becomes an unpaired surrogate, which has no UTF-8 form. Counting does not convert
   // names and still succeeds; listing has to convert them and fails.
   const Replace mangle(__imp_FindNextFileW,
                        [real = __imp_FindNextFileW](HANDLE search, WIN32_FIND_DATAW* entry) {
                           const BOOL found = real(search, entry);
                           std::ranges::replace(entry->cFileName, L'a', wchar_t{0xD800});
                           return found;
                        });
   EXPECT_EQ(File_ListDirectory(path_.c_str(), nullptr), 1);
   ExpectFailure(path_.c_str(), ERROR_INVALID_NAME);
}

TEST_F(FileDirectory, AFailedCloseIsOnlyReported)
{
   // The search is really closed before the failure is pretended, so no handle leaks. The count
   // and the last error must be those of a good listing.
   const Replace close(__imp_FindClose, [real = __imp_FindClose](HANDLE search) {
      real(search);
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
   });
   EXPECT_EQ(File_ListDirectory(path_.c_str(), nullptr), 0);
   EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
   EXPECT_THAT(
      warnings_.Take(),
      ElementsAre("FILE: FileListDirectoryRetry: FindClose failure (6) on (" + path_ + ")\n"));
}

TEST_F(FileDirectory, ASearchPatternMayEndInSlashes)
{
   WIN32_FIND_DATAW entry = {};
   // Starting with an error shows that the search itself stores the success. With the final
   // slashes ignored, the pattern matches the folder and not its contents.
   DWORD error = ERROR_GEN_FAILURE;
   const std::string pattern = dir_.AddFolder("sub") + "\\/";
   const UniqueFind search(NullIfInvalid(FileBeginSearch(pattern.c_str(), 0, &entry, &error)));
   EXPECT_EQ(error, ERROR_SUCCESS);
   EXPECT_STREQ(entry.cFileName, L"sub");
}

} // namespace
