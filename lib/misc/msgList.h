// Messages kept with their arguments, to be translated and formatted later. A message is written
// as a marker, its identifier in parentheses and its English format: "@&!*@*@(msg.literal)%s".

#pragma once

#include <cstdarg>

#include "lib/misc/msgfmt.h"

// A list is a pointer to its newest message, or nullptr. A message owns all that it points to.
struct MsgList {
   MsgList* next;
   char* id;
   char* format;
   MsgFmt_Arg* args;
   int numArgs;
};

// Puts a message at the head of *list; does nothing when list is nullptr. Text without the marker
// is not a format: it becomes the argument of the message msg.literal. A format whose arguments
// cannot be collected ends the process.
void MsgList_Append(MsgList** list, const char* idFormat, ...);
void MsgList_VAppend(MsgList** list, const char* idFormat, va_list values);

void MsgList_Free(MsgList* list);
