#include "common/hostLog.h"

#include "lib/guestrpc/rpcOut.h"

BOOL Inst_SendLogToHost(char* text, size_t length)
{
   if (!text) {
      RpcOut_ExchangeFormat(nullptr, nullptr, "log buf is NULL");
      return FALSE;
   }

   BOOL allSent = TRUE;
   const char* piece = text;
   for (char* at = text; at != text + length && *at != '\0'; at++) {
      if (*at != '\r' && *at != '\n') {
         continue;
      }
      *at = '\0';
      if (at != piece &&
          !RpcOut_ExchangeFormat(nullptr, nullptr, "guest.log.text ==INSTLOG %s", piece)) {
         allSent = FALSE;
      }
      piece = at + 1;
   }
   return allSent;
}
