#include "lib/misc/msgList.h"

#include <gmock/gmock.h>

#include "tests/support/freshProcess.h"

namespace {

TEST(MsgList, MessagesArePushedWithCopiesOfTheirArguments)
{
   MsgList* list = nullptr;
   char name[] = "disk";
   MsgList_Append(&list, "@&!*@*@(msg.first)%s (%d)", name, 7);
   MsgList_Append(&list, "@&!*@*@()");
   name[0] = 'x';

   EXPECT_STREQ(list->id, "");
   EXPECT_EQ(list->numArgs, 0);

   const MsgList* first = list->next;
   EXPECT_STREQ(first->id, "msg.first");
   EXPECT_STREQ(first->format, "%s (%d)");
   ASSERT_EQ(first->numArgs, 2);
   EXPECT_STREQ(first->args[0].value.utf8, "disk");
   EXPECT_EQ(first->args[1].value.int32, 7);
   EXPECT_EQ(first->next, nullptr);
   MsgList_Free(list);
}

TEST(MsgList, UnmarkedTextIsNeverTakenForAFormat)
{
   for (const char* text :
        {"100%n", "@&!*@*@(open %n", " @&!*@*@(id)%n", "", static_cast<const char*>(nullptr)}) {
      MsgList* list = nullptr;
      MsgList_Append(&list, text);
      EXPECT_STREQ(list->id, "msg.literal");
      EXPECT_STREQ(list->format, "%s");
      ASSERT_EQ(list->numArgs, 1);
      EXPECT_STREQ(list->args[0].value.utf8, text);
      MsgList_Free(list);
   }
}

TEST(MsgList, ABadFormatEndsTheProcessUnlessThereIsNoList)
{
   MsgList* list = nullptr;
   MsgList_Append(nullptr, "@&!*@*@(id)%*d");
   EXPECT_PANIC(MsgList_Append(&list, "@&!*@*@(id)%*d"),
                "MsgList_VAppend error: MsgFmt_GetArgs: error in format string\nformat <%*d>\n");
}

} // namespace
