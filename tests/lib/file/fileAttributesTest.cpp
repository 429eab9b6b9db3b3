/*
 * Checks how file attributes, a Unix-like mode and the caller's access mask are read, and which
 * errors come back. Real files in a scratch directory supply sizes, times and the read-only mark.
 * Access lists, volume flags and busy files are simulated by replacing imports for the life of a
 * Replace object. SimulatedTime records the sleeps, which shows whether a failure was retried.
 */
#include "lib/file/fileAttributes.h"

#include <aclapi.h>

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/lib/misc/simulatedTime.h"
#include "tests/support/scratch.h"
#include "tests/support/securityDescriptor.h"

DECLARE_IMPORT(GetFileAttributesExW);
DECLARE_IMPORT(GetNamedSecurityInfoW);
DECLARE_IMPORT(GetVolumeInformationW);
DECLARE_IMPORT(OpenProcessToken);

namespace {

using testing::FieldsAre;
using testing::IsEmpty;
using testing::SizeIs;

uint32_t ModeOf(const std::string& path)
{
   FileData data = {};
   EXPECT_EQ(FileAttributesRetry(path.c_str(), 0, &data), 0);
   return data.mode;
}

// The path is returned so that the call can wrap the creation of the file.
std::string ReadOnly(const std::string& path)
{
   EXPECT_TRUE(SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
   return path;
}

// Wine keeps no more of a file's access list than the Unix mode holds, so the list is supplied.
Replace GrantEveryone(const std::wstring& rights)
{
   // Everyone gets exactly the given rights and nobody else is listed, so the caller's access
   // follows from them. The text is captured by value because the replacement outlives this
   // function. release() passes the descriptor on to whoever asked for it.
   return Replace(__imp_GetNamedSecurityInfoW,
                  [text = L"O:LSG:LSD:(A;;" + rights + L";;;WD)"](auto, auto, auto, auto, auto,
                                                                  auto, auto, void** descriptor) {
                     *descriptor = DescriptorFromSddl(text.c_str()).release();
                     return DWORD{ERROR_SUCCESS};
                  });
}

TEST(FileAttributes, DescribeARealFile)
{
   const ScratchDir dir;
   const std::string path = dir.AddFile("中.txt", "12345");
   const FILETIME accessed = {0x22222200, 0x01D00000};
   const FILETIME written = {0x33333300, 0x01C00000};
   FILETIME created = {};
   {
      // The handle shares nothing, so the block closes it before the file is looked at again. The
      // creation time is not set but read back for the comparison.
      const UniqueHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(SetFileTime(file.get(), nullptr, &accessed, &written));
      ASSERT_TRUE(GetFileTime(file.get(), &created, nullptr, nullptr));
   }
   FileData data = {};
   EXPECT_EQ(FileAttributesRetry(path.c_str(), 0, &data), 0);
   // The two halves of each time are joined with the high one first: 01D00000 and 22222200 give
   // 01D0000022222200. The size is the five bytes written above.
   EXPECT_THAT(data, FieldsAre(0x01D0000022222200u, std::bit_cast<uint64_t>(created),
                               0x01C0000033333300u, 5u, kFileTypeOther, 0666u, 0u, 0u));

   EXPECT_TRUE(File_IsDirectory(dir.Path().c_str()));
   EXPECT_FALSE(File_IsDirectory(path.c_str()));
   EXPECT_FALSE(File_IsDirectory(dir.Path("missing").c_str()));
}

TEST(FileAttributes, TheModeFollowsTheReadOnlyMarkAndTheCallersRights)
{
   const ScratchDir dir;
   const std::string file = dir.AddFile("file");
   const std::string readOnly = ReadOnly(dir.AddFile("readOnly"));
   EXPECT_EQ(ModeOf(dir.Path()), 0777u);
   EXPECT_EQ(ModeOf(readOnly), 0444u);

   // A class of access counts only if all of its generic rights are granted. 1F01EF lacks just the
   // bit 10 of generic write and gives 0444; 1F01F7 lacks the bit 08 of generic read and gives
   // 0222. The read-only mark removes writing on top of that, which leaves 0. A directory shows
   // its execute bits along with reading, a plain file shows none.
   const struct {
      const wchar_t* rights;
      std::string path;
      uint32_t mode;
   } cases[] = {
      {L"0x120089", file, 0444},       {L"0x120116", file, 0222}, {L"0x120116", readOnly, 0},
      {L"0x120089", dir.Path(), 0555}, {L"0x1F01EF", file, 0444}, {L"0x1F01F7", file, 0222},
   };
   for (const auto& [rights, path, mode] : cases) {
      const Replace security = GrantEveryone(rights);
      EXPECT_EQ(ModeOf(path), mode) << Narrow(rights) << " " << path;
   }

   // If the access list cannot be read, the mode comes from the attributes alone, and the inner
   // error must not show as the last error.
   const Replace unreadable(__imp_GetNamedSecurityInfoW,
                            [](auto...) { return DWORD{ERROR_ACCESS_DENIED}; });
   EXPECT_EQ(ModeOf(file), 0666u);
   EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(FileAttributes, OtherFailuresThanABusyFileComeAtOnce)
{
   const ScratchDir dir;
   const std::string missing = dir.Path("missing");
   const std::tuple<const char*, int, DWORD> cases[] = {
      {missing.c_str(), ENOENT, ERROR_FILE_NOT_FOUND},
      {nullptr, EFAULT, ERROR_INVALID_ADDRESS},
      {"C:\\\xFF", EINVAL, ERROR_INVALID_NAME},
   };
   const SimulatedTime time;
   for (const auto& [path, result, error] : cases) {
      FileData data = {};
      // The odd size reveals any write to the result, which a failed call must leave untouched.
      data.size = 77;
      EXPECT_EQ(FileAttributesRetry(path, 1000, &data), result);
      EXPECT_EQ(GetLastError(), error);
      EXPECT_EQ(data.size, 77u);
   }
   EXPECT_THAT(time.Sleeps(), IsEmpty());
}

TEST(FileAttributes, ABusyFileIsTriedAgainOnlyWithABudget)
{
   const SimulatedTime time;
   int refusals = 3;
   // The real function is captured before the import is replaced. The first three calls are
   // refused and the fourth gets through: one refusal goes to the call without a budget, two go to
   // the next, which therefore sleeps twice and succeeds at its third attempt.
   const Replace busy(__imp_GetFileAttributesExW,
                      [&, real = __imp_GetFileAttributesExW](auto... args) {
                         SetLastError(ERROR_SHARING_VIOLATION);
                         return refusals-- <= 0 && real(args...);
                      });
   EXPECT_EQ(FileAttributesRetry("C:\\", 0, nullptr), EACCES);
   EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
   EXPECT_THAT(time.Sleeps(), IsEmpty());

   EXPECT_EQ(FileAttributesRetry("C:\\", 1000, nullptr), 0);
   EXPECT_THAT(time.Sleeps(), SizeIs(2));
}

TEST(FileAccessMask, IsThatOfTheThreadsTokenOrElseOfTheProcess)
{
   const Replace security = GrantEveryone(L"0x1200A9");
   ACCESS_MASK mask = 0;
   EXPECT_EQ(FileGetAccessMask("C:\\windows", &mask), ERROR_SUCCESS);
   EXPECT_EQ(mask, 0x1200A9u);

   // With a token on the thread, the process token is not needed, so blocking it does no harm.
   // After RevertToSelf it is the only source left, and the call fails and clears the mask.
   ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
   const Replace noProcessToken(__imp_OpenProcessToken, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_EQ(FileGetAccessMask("C:\\windows", &mask), ERROR_SUCCESS);
   RevertToSelf();
   EXPECT_EQ(FileGetAccessMask("C:\\windows", &mask), ERROR_ACCESS_DENIED);
   EXPECT_EQ(mask, 0u);
}

TEST(FileAccessMask, NeedsALocalFileOnAVolumeWithAccessLists)
{
   const std::pair<const char*, DWORD> cases[] = {
      {nullptr, ERROR_INVALID_ADDRESS},      {R"(\\server\share\x)", ERROR_NOT_SUPPORTED},
      {"relative", ERROR_INVALID_PARAMETER}, {"C:\\\xFF", ERROR_INVALID_NAME},
      {"C:\\missing", ERROR_FILE_NOT_FOUND}, {"Q:\\no drive", ERROR_PATH_NOT_FOUND},
   };
   ACCESS_MASK mask = 0;
   for (const auto& [path, error] : cases) {
      EXPECT_EQ(FileGetAccessMask(path, &mask), error) << path;
      EXPECT_EQ(GetLastError(), error);
   }
   EXPECT_EQ(FileGetAccessMask("C:\\", nullptr), ERROR_INVALID_ADDRESS);

   // All flags but the one for access lists are set, so the refusal can only come from that one.
   const Replace fat(__imp_GetVolumeInformationW,
                     [](auto, auto, auto, auto, auto, DWORD* flags, auto...) {
                        *flags = ~FILE_PERSISTENT_ACLS;
                        return TRUE;
                     });
   EXPECT_EQ(FileGetAccessMask("C:\\windows", &mask), ERROR_INVALID_ACCESS);
}

} // namespace
