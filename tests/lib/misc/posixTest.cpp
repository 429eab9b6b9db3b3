#include "lib/misc/posix.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include "tests/lib/misc/wrapperErrors.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(free);

namespace {

constexpr int kCreate = _O_WRONLY | _O_CREAT;
constexpr int kWritable = 2;

TEST(Posix, FilesAreReachedByTheirUtf8Names)
{
   const ScratchDir dir;
   const std::string path = dir.Path("日本😀");
   EXPECT_FAILURE(Posix_Access(path.c_str(), 0), -1, ENOENT, ERROR_FILE_NOT_FOUND);
   EXPECT_FAILURE(Posix_Open(path.c_str(), _O_RDONLY), -1, ENOENT, ERROR_FILE_NOT_FOUND);

   EXPECT_EQ(_close(Posix_Open(path.c_str(), kCreate, _S_IREAD | _S_IWRITE)), 0);
   EXPECT_EQ(Posix_Access(path.c_str(), kWritable), 0);
   FILE* stream = Posix_Fopen(path.c_str(), "ab");
   ASSERT_NE(stream, nullptr);
   fputs("line\n", stream);
   fclose(stream);
   EXPECT_EQ(ReadBytes(path), "line\n");

   const std::string readOnly = dir.Path("read-only");
   EXPECT_EQ(_close(Posix_Open(readOnly.c_str(), kCreate, _S_IREAD)), 0);
   EXPECT_EQ(Posix_Access(readOnly.c_str(), kWritable), -1);
}

TEST(Posix, TheLimitOfAPathCountsUtf16UnitsAndIsLiftedByThePrefix)
{
   const ScratchDir dir;
   const std::string start = dir.Path("日本");
   const std::string longest = start + std::string(259 - Wide(start).size(), 'x');
   const std::string tooLong = longest + "x";
   const std::string prefixed = R"(\\?\)" + tooLong;
   EXPECT_EQ(_close(Posix_Open(longest.c_str(), kCreate, _S_IWRITE)), 0);
   EXPECT_EQ(_close(Posix_Open(prefixed.c_str(), kCreate, _S_IWRITE)), 0);
   EXPECT_EQ(Posix_Access(prefixed.c_str(), 0), 0);

   const char* path = tooLong.c_str();
   EXPECT_FAILURE(Posix_Open(path, _O_RDONLY), -1, ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE);
   EXPECT_FAILURE(Posix_Access(path, 0), -1, ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE);
   EXPECT_FAILURE(Posix_Fopen(path, kMalformed), nullptr, ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE);
}

TEST(Posix, MalformedArgumentsAreRefused)
{
   EXPECT_UNTRANSLATABLE(Posix_Access(kMalformed, 0), -1);
   EXPECT_UNTRANSLATABLE(Posix_Open(kMalformed, _O_RDONLY), -1);
   EXPECT_UNTRANSLATABLE(Posix_Fopen(kMalformed, "r"), nullptr);
   EXPECT_UNTRANSLATABLE(Posix_Fopen("name", kMalformed), nullptr);
}

TEST(Posix, FreeingTheWidePathDoesNotChangeTheErrors)
{
   const Replace careless(__imp_free, [real = __imp_free](void* block) {
      real(block);
      errno = EINVAL;
      SetLastError(ERROR_INVALID_BLOCK);
   });
   EXPECT_FAILURE(Posix_Fopen("C:\\no such file", "r"), nullptr, ENOENT, ERROR_FILE_NOT_FOUND);
}

} // namespace
