// Each benchmark times the product and a baseline in turn and gives the ratio of the two. The
// ratios go to stdout and the times behind them to stderr. The deep tree also gives what each level
// adds to the most memory that its deletion holds.

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "actions/actions.h"
#include "actions/frame.h"
#include "lib/misc/handles.h"
#include "lib/string/str.h"
#include "tests/support/installation.h"

namespace {

constexpr int kRounds = 7;

// What operator new has handed out and not taken back, and the most of that since the last reset.
size_t allocated = 0;
size_t mostAllocated = 0;

} // namespace

// Each block keeps its size in front of it.
void* operator new(size_t size)
{
   auto* block = static_cast<size_t*>(malloc(size + 2 * sizeof(size_t)));
   if (!block) {
      throw std::bad_alloc();
   }
   block[0] = size;
   allocated += size;
   mostAllocated = std::max(mostAllocated, allocated);
   return block + 2;
}

void operator delete(void* memory) noexcept
{
   if (memory) {
      size_t* block = static_cast<size_t*>(memory) - 2;
      allocated -= block[0];
      free(block);
   }
}

void operator delete(void* memory, size_t) noexcept
{
   operator delete(memory);
}

namespace {

// In microseconds for each unit of work.
struct Times {
   double product;
   double baseline;

   double Ratio() const { return product / baseline; }
};

template <typename Work>
double Time(int units, Work work)
{
   const auto start = std::chrono::steady_clock::now();
   work();
   const std::chrono::duration<double, std::micro> time = std::chrono::steady_clock::now() - start;
   return time.count() / units;
}

template <typename Work>
double TimeEach(int repeats, Work work)
{
   return Time(repeats, [&] {
      for (int i = 0; i < repeats; i++) {
         work();
      }
   });
}

// The formats of the lines that an installation logs most.
template <auto print>
void FormatMix()
{
   constexpr char kKey[] = "SOFTWARE\\Qelvar, Inc.\\Quillara";
   char line[2048];
   const auto format = [&](auto... args) { print(line, sizeof line, args...); };
   format("%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", 2026, 3, 4, 5, 6, 7, 89, "+01:00");
   format("| %s| %s: ", kActionLogTag, "I1");
   format("MsiUtil_GetPropertyString: Getting Property %s = %s", "INSTALLDIR", "C:\\Quillara\\");
   format("Creating %s\\%s -> %s = %s", "HKEY_LOCAL_MACHINE", kKey, "Version", "1.0.0");
   format("Util_DeleteFileW: Deleted file %S", L"C:\\Quillara\\old.log");
   format("%s: service status: %s cp=0x%08x", "Inst_StopService", "SERVICE_STOP_PENDING", 3);
   format("Failed to open database view: %i", 1615);
   format("Drive %c has %I64u", 'C', 85'899'345'920ull);
}

// Str_Snprintf against the C runtime's _snprintf.
Times Format()
{
   constexpr int kRepeats = 50'000;
   return {TimeEach(kRepeats, FormatMix<Str_Snprintf>), TimeEach(kRepeats, FormatMix<_snprintf>)};
}

// A written log line against a bare _write of the same bytes to a file opened in the same way.
Times LogLine()
{
   constexpr int kRepeats = 10'000;
   const auto logLine = [] {
      Inst_Log(kLogInfo, "MsiUtil_SetProperty: Setting property %s = %s", "INSTALLDIR",
               "C:\\Program Files\\Quillara\\");
   };
   CapturedLog log;
   const InstLogSession session(nullptr, kActionLogTag);
   logLine();
   const std::string line = log.TakeWhole().at(0) + "\n";

   const ScratchDir folder;
   const int file = _open(folder.AddFile("bare.log").c_str(), _O_WRONLY | _O_APPEND);
   const Times times = {TimeEach(kRepeats, logLine),
                        TimeEach(kRepeats, [&] { _write(file, line.data(), line.size()); })};
   _close(file);
   EXPECT_EQ(log.TakeWhole().size(), size_t{kRepeats});
   EXPECT_EQ(ReadBytes(folder.Path("bare.log")).size(), kRepeats * (line.size() + 1));
   return times;
}

double TimeRegistryRows(int rows)
{
   const ScratchKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlBench");
   Installation install;
   const CapturedLog log;
   install.AddComponent("Main", INSTALLSTATE_LOCAL);
   install.Cost();
   install.AddTable("QLRegistry64");
   for (int row = 1; row <= rows; row++) {
      install.AddRow("QLRegistry64",
                     {row, 2, key.Path(), std::to_string(row), "[ProductName]", "Main"});
   }
   const double time = Time(rows, [&] { QLWriteRegistryValues64(install.Handle()); });
   EXPECT_EQ(key.Get("", std::to_string(rows)), RegistryValue::String(Installation::kProductName));
   return time;
}

// A row of QLWriteRegistryValues64 in a table of 4,000 against one in a table of 500.
Times RegistryGrowth()
{
   return {TimeRegistryRows(4000), TimeRegistryRows(500)};
}

void ListAndDelete(const std::wstring& folder)
{
   WIN32_FIND_DATAW entry;
   UniqueFind search(NullIfInvalid(FindFirstFileW((folder + L"\\*").c_str(), &entry)));
   do {
      const std::wstring path = folder + L"\\" + entry.cFileName;
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
         DeleteFileW(path.c_str());
      } else if (entry.cFileName[0] != L'.') {
         ListAndDelete(path);
      }
   } while (FindNextFileW(search.get(), &entry));
   search.reset();
   RemoveDirectoryW(folder.c_str());
}

// QLDeleteFilesAndFolders on 5,000 files in 50 folders against a bare list-and-delete loop.
Times DeleteTree()
{
   constexpr int kFiles = 5000;
   constexpr int kFolders = 50;
   const ScratchDir scratch;
   const std::string tree = scratch.Path("tree");
   const auto timeDeletion = [&](auto deleteTree) {
      for (int i = 0; i < kFiles; i++) {
         scratch.AddFile("tree\\" + std::to_string(i % kFolders) + "\\" + std::to_string(i));
      }
      const double time = Time(kFiles, deleteTree);
      EXPECT_FALSE(Exists(tree));
      return time;
   };
   Installation install;
   const CapturedLog log;
   install.Set("CustomActionData", "folder;" + tree);
   return {timeDeletion([&] { QLDeleteFilesAndFolders(install.Handle()); }),
           timeDeletion([&] { ListAndDelete(Wide(tree)); })};
}

// A tree of that many levels, each with a file and a folder but the last, made by relative opens
// as a deep tree is made; deleted at the end of the scope, if it is still there.
class DeepTree {
public:
   explicit DeepTree(int levels) : levels_(levels)
   {
      UniqueHandle folder(MakeBelow(nullptr, L"\\??\\" + Wide(path_), true));
      for (int level = 0; level < levels && folder; level++) {
         CloseHandle(MakeBelow(folder.get(), L"f", false));
         folder.reset(MakeBelow(folder.get(), L"d", true));
      }
   }

   int Entries() const { return 2 * levels_; }
   const std::string& Path() const { return path_; }

private:
   int levels_;
   const ScratchDir scratch_;
   const std::string path_ = scratch_.Path("deep");
};

double TimeDeepTreeDeletion(int levels, void (*deleteTree)(const std::string& path))
{
   const DeepTree tree(levels);
   const double time = Time(tree.Entries(), [&] { deleteTree(tree.Path()); });
   EXPECT_FALSE(Exists(tree.Path()));
   return time;
}

void DeleteWithTheAction(const std::string& path)
{
   Installation install;
   const CapturedLog log;
   install.Set("CustomActionData", "folder;" + path);
   QLDeleteFilesAndFolders(install.Handle());
}

// QLDeleteFilesAndFolders on a tree 250 levels deep, with a file at each level, against the bare
// loop. Its time is for each entry.
Times DeleteDeepTree()
{
   constexpr int kLevels = 250;
   return {TimeDeepTreeDeletion(kLevels, DeleteWithTheAction),
           TimeDeepTreeDeletion(
              kLevels, [](const std::string& path) { ListAndDelete(Wide("\\\\?\\" + path)); })};
}

// The most memory that the action holds while it deletes a tree, over what it holds before.
size_t MostMemoryOfDeletion(int levels)
{
   const DeepTree tree(levels);
   const size_t before = allocated;
   mostAllocated = before;
   DeleteWithTheAction(tree.Path());
   return mostAllocated - before;
}

// What each level of a deep tree adds to the most memory that its deletion holds, in bytes: the
// difference that 250 more levels make, without what the deletion needs whatever the depth.
double DeepTreeMemoryPerLevel()
{
   return static_cast<double>(MostMemoryOfDeletion(500) - MostMemoryOfDeletion(250)) / 250;
}

void Report(const char* name, Times (*benchmark)())
{
   Times rounds[kRounds];
   std::ranges::generate(rounds, benchmark);
   std::ranges::sort(rounds, {}, &Times::Ratio);
   const Times& median = rounds[kRounds / 2];
   fprintf(stderr, "(%s: %.2f us against %.2f us)\n", name, median.product, median.baseline);
   printf("%s %.2f\n", name, median.Ratio());
   fflush(nullptr);
}

} // namespace

int main()
{
   Report("format", Format);
   Report("log-line", LogLine);
   Report("registry-growth", RegistryGrowth);
   Report("delete-tree", DeleteTree);
   Report("delete-deep-tree", DeleteDeepTree);
   const double bytesPerLevel = DeepTreeMemoryPerLevel();
   fprintf(stderr, "(delete-deep-tree-memory: %.0f bytes a level)\n", bytesPerLevel);
   printf("delete-deep-tree-memory %.0f\n", bytesPerLevel);
   return testing::UnitTest::GetInstance()->Failed() ? EXIT_FAILURE : EXIT_SUCCESS;
}
