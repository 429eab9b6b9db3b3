/*
 * Keeps messages in a linked list, newest first. Arguments are collected when a message is added,
 * with strings copied, so the caller's values need not outlive the call.
 */
#include "lib/misc/msgList.h"

#include <cstring>
#include <utility>

#include "lib/misc/diagnostics.h"
#include "lib/misc/memory.h"
#include "lib/misc/strUtil.h"

namespace {

constexpr char kBeforeId[] = "@&!*@*@(";

bool MsgListIsMarked(const char* text)
{
   return text && StrUtil_StartsWith(text, kBeforeId) && strchr(text, ')');
}

// Expects text that MsgListIsMarked accepted. "@&!*@*@(msg.literal)%s" gives the id "msg.literal"
// and the format "%s".
MsgList* MsgListCreateItem(const char* markedText)
{
   const char* id = markedText + strlen(kBeforeId);
   const char* idEnd = strchr(id, ')');

   auto* item = static_cast<MsgList*>(Mem_SafeCalloc(1, sizeof(MsgList)));
   item->id = Mem_SafeStrndup(id, idEnd - id);
   item->format = Mem_SafeStrdup(idEnd + 1);
   return item;
}

} // namespace

void MsgList_Append(MsgList** list, const char* idFormat, ...)
{
   va_list values;
   va_start(values, idFormat);
   MsgList_VAppend(list, idFormat, values);
   va_end(values);
}

void MsgList_VAppend(MsgList** list, const char* idFormat, va_list values)
{
   if (!list) {
      return;
   }
   if (!MsgListIsMarked(idFormat)) {
      // As an argument, the text may contain percent signs. The new format is marked, so this
      // recurses once.
      MsgList_Append(list, "@&!*@*@(msg.literal)%s", idFormat);
      return;
   }

   MsgList* item = MsgListCreateItem(idFormat);
   char* error = nullptr;
   if (!MsgFmt_GetArgs(item->format, values, &item->args, &item->numArgs, &error)) {
      Panic("%s error: %s\nformat <%s>\n", __func__, error, item->format);
   }
   item->next = std::exchange(*list, item);
}

void MsgList_Free(MsgList* list)
{
   while (list) {
      // The list advances first; the node itself is freed at the end of the pass, after its
      // members.
      const HeapPtr<MsgList> item(std::exchange(list, list->next));
      free(item->format);
      free(item->id);
      MsgFmt_FreeArgs(item->args, item->numArgs);
   }
}
