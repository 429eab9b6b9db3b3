#include "lib/misc/msgfmtParse.h"

#include <gmock/gmock.h>

namespace {

using testing::FieldsAre;
using testing::Pair;

// The result, and the pieces as "[literal]" and "<position conversion>". A callback answers -7 to
// a piece with a "9" in it, and 1 to any other.
std::pair<int, std::string> Scan(const char* format)
{
   static constexpr auto note = [](void* pieces, const std::string& piece) {
      *static_cast<std::string*>(pieces) += piece;
      return piece.find('9') != piece.npos ? -7 : 1;
   };
   const auto literal = [](void* pieces, std::string_view text) {
      return note(pieces, "[" + std::string(text) + "]");
   };
   const auto conversion = [](void* pieces, std::string_view position, std::string_view text) {
      return note(pieces, "<" + std::string(position) + " " + std::string(text) + ">");
   };
   std::string pieces;
   const int result = MsgFmt_Parse(literal, conversion, &pieces, format);
   return {result, pieces};
}

TEST(MsgFmtParse, HandsOutThePiecesUntilSomethingIsWrong)
{
   const std::tuple<const char*, int, const char*> cases[] = {
      {"", 0, ""},
      {"a%sb%-05.2I64d%12x", 0, "[a]<1 s>[b]<2 -05.2I64d><3 12x>"},
      {"%12$3s %1$d.", 0, "<12 3s>[ ]<1 d>[.]"},
      {"a%%b%%%%%d%%", 0, "[a][%b][%][%]<1 d>[%]"},
      {"%s %1$d", -2, "<1 s>"},
      {"%1$s %d", -2, "<1 s>"},
      {"a%*d", -2, ""},
      {"%01$d", -2, ""},
      {"%1$$d", -2, ""},
      {"%5%", -2, ""},
      {"%D", -2, ""},
      {"%d a%", -2, "<1 d>"},
      {"%1$l", -2, ""},
      {"9%d", -7, "[9]"},
      {"9%%a", -7, "[9]"},
      {"%9d a", -7, "<1 9d>"},
      {"%d9", -7, "<1 d>[9]"},
   };
   for (const auto& [format, result, pieces] : cases) {
      EXPECT_THAT(Scan(format), Pair(result, pieces)) << format;
   }
}

TEST(MsgFmtParse, ASpecIsReadIntoItsMembers)
{
   MsgFmt_Spec spec;
   ASSERT_EQ(MsgFmt_ParseSpec("2147483647", "0-010.20lf", &spec), 0);
   EXPECT_THAT(spec, FieldsAre(INT32_MAX, 6u, 10, 20, 'l', 'f'));
   ASSERT_EQ(MsgFmt_ParseSpec("1", ".s", &spec), 0);
   EXPECT_THAT(spec, FieldsAre(1, 0u, -1, 0, '\0', 's'));

   const std::tuple<const char*, uint32_t, char> cases[] = {
      {"#hhd", 1, 'H'}, {"0hd", 2, 'h'},  {"-lld", 4, 'L'}, {" qd", 8, 'L'},
      {"+Ld", 16, 'L'}, {"'jd", 32, 'j'}, {"td", 0, 't'},   {"zd", 0, 'z'},
      {"Zd", 0, 'z'},   {"I64d", 0, 'L'}, {"I32d", 0, 0},   {"Id", 0, 'z'},
   };
   for (const auto& [text, flags, modifier] : cases) {
      ASSERT_EQ(MsgFmt_ParseSpec("3", text, &spec), 0) << text;
      EXPECT_THAT(spec, FieldsAre(3, flags, -1, -1, modifier, 'd')) << text;
   }
}

TEST(MsgFmtParse, ASpecOutOfOrderOrOutOfRangeIsRefused)
{
   MsgFmt_Spec spec;
   for (const char* position : {"", "0", "-1", "1x", "2147483648", "4294967297"}) {
      EXPECT_EQ(MsgFmt_ParseSpec(position, "d", &spec), -2) << position;
   }
   for (const char* text :
        {"", "l", "k", "dd", "5-d", "l5d", "llld", "I16d", "..d", "2147483648d", ".2147483648d"}) {
      EXPECT_EQ(MsgFmt_ParseSpec("1", text, &spec), -2) << text;
   }
}

} // namespace
