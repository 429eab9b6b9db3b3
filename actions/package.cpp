// The actions about the package itself: the properties file beside it, and its parent installation.

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/files.h"
#include "common/msiAccess.h"
#include "common/nestedProduct.h"
#include "common/text.h"

namespace {

constexpr char kCommentMark = ';';

std::string NextTrimmedToken(const std::string& text, const char* delimiter, int* position)
{
   std::string token = Util_GetToken(text, delimiter, position);
   return TrimRight(TrimLeft(token));
}

void ApplyLine(MSIHANDLE install, const std::string& line)
{
   if (line.starts_with(kCommentMark)) {
      return;
   }
   // Existing files may rely on a second "=" ending the value.
   int position = 0;
   const std::string name = NextTrimmedToken(line, "=", &position);
   const std::string value = NextTrimmedToken(line, "=", &position);
   if (!name.empty()) {
      MsiUtil_SetProperty(install, name, value);
   }
}

void ApplyPropertiesFile(MSIHANDLE install)
{
   std::string path = MsiUtil_GetPropertyString(install, "OriginalDatabase");
   if (path.empty()) {
      Inst_LogAlways("OriginalDatabase property was empty.");
      return;
   }
   // Packages may rely on this being every ".msi", and none in another case.
   ReplaceAll(&path, ".msi", ".txt");
   if (!Util_FileExists(path)) {
      return;
   }
   const std::string contents = Util_GetFileContents(path);
   // Some editors begin UTF-8 text with a byte-order mark.
   constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
   int position =
      contents.starts_with(kByteOrderMark) ? static_cast<int>(kByteOrderMark.size()) : 0;
   while (static_cast<size_t>(position) < contents.size()) {
      ApplyLine(install, NextTrimmedToken(contents, "\n", &position));
   }
}

} // namespace

extern "C" UINT WINAPI QLReadInProperties(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("Reading in properties");
      ApplyPropertiesFile(install);
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLDecoupleChildInstaller(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("Unparenting Nested Install");
      if (!MsiUtil_UnnestMsi(MsiUtil_GetPropertyString(install, "ProductCode"))) {
         Inst_LogAlways("Error unnesting this installer.");
         return ERROR_INSTALL_FAILURE;
      }
      return ERROR_SUCCESS;
   });
}
