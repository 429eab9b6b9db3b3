#include "lib/misc/url.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "lib/lock/lock.h"
#include "lib/misc/memory.h"
#include "lib/string/str.h"

namespace {

constexpr char kInfoHost[] = QL_INFO_HOST;
constexpr char kBuildNumber[] = "31570429";
constexpr uint32_t kUrlLockRank = 0xFF000000;
constexpr size_t kEscapedSize = 1024;
constexpr size_t kEscapedLimit = 1020; // an escape that begins below this is still written whole

constexpr uint32_t kBuild = 0x8;

struct Page {
   uint32_t id;
   uint32_t parameterMask = 0;
   uint32_t replacementId = 0; // stands in the URL unless it is 0
};

// clang-format off
constexpr Page kPages[] = {
   {2},    {4},    {5, kBuild},    {7, kBuild},    {10},   {829, kBuild},  {19},   {0},
   {27, kBuild},   {34},   {846},  {154},  {43},   {46},   {98},   {99, kBuild},   {860},  {1421},
   {1148}, {1150}, {151},  {1148}, {1150}, {152},  {161},  {1075, kBuild}, {238, kBuild},  {1071},
   {1361, kBuild}, {448},  {754},  {707},  {708, kBuild},  {847, kBuild},  {1056}, {1076}, {1077},
   {1078}, {724, kBuild},  {1393}, {549},  {1392}, {828},  {1070},
};
// clang-format on

std::atomic<ExclLock*> urlLock = nullptr;
char* buildValue = nullptr; // guarded by urlLock, and kept for the life of the process

constexpr bool UrlIsPlain(unsigned char byte)
{
   return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
          (byte >= 'a' && byte <= 'z');
}

constexpr std::array<char, kEscapedSize> UrlEscape(std::string_view text)
{
   constexpr char kHexDigits[] = "0123456789abcdef";
   std::array<char, kEscapedSize> escaped = {};
   size_t length = 0;
   for (const unsigned char byte : text) {
      if (length >= kEscapedLimit) {
         break;
      }
      if (UrlIsPlain(byte)) {
         escaped[length++] = static_cast<char>(byte);
      } else {
         escaped[length++] = '%';
         escaped[length++] = kHexDigits[byte / 16];
         escaped[length++] = kHexDigits[byte % 16];
      }
   }
   return escaped;
}

// Checked here, since no parameter of today has anything to escape.
static_assert(std::string_view(UrlEscape("aZ 9.\xE9").data()) == "aZ%209%2e%e9");
static_assert([] {
   std::array<char, 2 * kEscapedSize> text = {'a', 'b'}; // and NULs, three characters each
   return std::string_view(UrlEscape({text.data(), text.size()}).data()).size();
}() == 1022);

char* UrlAppendParameter(const char* url, const char* name, const char* value)
{
   return Str_Asprintf(nullptr, "%1$s&%2$s=%3$s", url, UrlEscape(name).data(),
                       UrlEscape(value).data());
}

char* UrlBuild(const Page& page, bool withParameters)
{
   HeapPtr<char> url(Str_Asprintf(nullptr, "http://%s/info?id=%u", kInfoHost,
                                  page.replacementId != 0 ? page.replacementId : page.id));
   if (!url || !withParameters) {
      return url.release();
   }
   if (!buildValue) {
      buildValue = _strdup(kBuildNumber);
   }
   if ((page.parameterMask & kBuild) && buildValue) {
      return UrlAppendParameter(url.get(), "build", buildValue);
   }
   return url.release();
}

} // namespace

char* Url_Get(uint32_t id, bool withParameters)
{
   const Page* page = std::ranges::find(kPages, id, &Page::id);
   if (id == 0 || page == std::end(kPages)) {
      return nullptr;
   }
   ExclLock* lock = MXUser_CreateSingletonExclLock(&urlLock, "urlLock", kUrlLockRank);
   MXUser_AcquireExclLock(lock);
   char* url = UrlBuild(*page, withParameters);
   MXUser_ReleaseExclLock(lock);
   return url;
}
