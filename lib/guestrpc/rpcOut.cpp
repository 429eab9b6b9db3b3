#include "lib/guestrpc/rpcOut.h"

#include <cstdarg>
#include <cstring>
#include <string_view>

#include "lib/guestrpc/msgChannel.h"
#include "lib/misc/debug.h"
#include "lib/misc/memory.h"
#include "lib/string/str.h"

namespace {

constexpr uint32_t kRpciProtocol = 0x49435052; // "RPCI", first letter lowest
constexpr std::string_view kSucceeded = "1 ";
constexpr std::string_view kFailed = "0 ";

struct Verdict {
   std::string_view text;  // a NUL follows it
   bool status = false;    // the host replied
   bool rpcStatus = false; // and its reply was success
};

// The text of a reply lies in the channel's buffer.
Verdict RpcOutAsk(MsgChannel* channel, const char* request, size_t requestLength)
{
   if (!MsgChannel_Send(channel, request, requestLength)) {
      return {"RpcOut: Unable to send the RPCI command"};
   }
   const char* bytes = nullptr;
   size_t size = 0;
   if (!MsgChannel_Receive(channel, &bytes, &size)) {
      return {"RpcOut: Unable to receive the result of the RPCI command"};
   }
   std::string_view message(bytes, size);
   const bool succeeded = message.starts_with(kSucceeded);
   if (!succeeded && !message.starts_with(kFailed)) {
      return {"RpcOut: Invalid format for the result of the RPCI command"};
   }
   message.remove_prefix(kSucceeded.size());
   return {message, true, succeeded};
}

// Not a string copy: a reply may hold NULs, and running out of memory is not fatal here.
HeapPtr<char> RpcOutCopy(std::string_view text)
{
   HeapPtr<char> copy(static_cast<char*>(malloc(text.size() + 1)));
   if (copy) {
      memcpy(copy.get(), text.data(), text.size() + 1);
   }
   return copy;
}

bool RpcOutFailWithoutText(char** reply)
{
   if (reply) {
      *reply = nullptr;
   }
   return false;
}

} // namespace

bool RpcOut_Exchange(const char* request, size_t requestLength, char* buffer, size_t bufferSize,
                     char** reply, size_t* replyLength)
{
   Debug("Rpci: Sending request='%s'\n", request);
   MsgChannel channel = {};
   if (!MsgChannel_Open(kRpciProtocol, &channel, buffer, bufferSize)) {
      Debug("RpcOut: couldn't open channel with RPCI protocol\n");
      if (buffer) {
         Str_Snprintf(buffer, bufferSize, "RpcOut: Unable to open the communication channel");
      }
      return RpcOutFailWithoutText(reply);
   }

   const Verdict verdict = RpcOutAsk(&channel, request, requestLength);
   Debug("Rpci: Sent request='%s', reply='%s', len=%I64u, status=%d, rpcStatus=%d\n", request,
         verdict.text.data(), verdict.text.size(), verdict.status, verdict.rpcStatus);
   HeapPtr<char> copy = reply ? RpcOutCopy(verdict.text) : nullptr;
   if (copy && replyLength) {
      *replyLength = verdict.text.size();
   }

   if (!MsgChannel_Close(&channel)) {
      Debug("RpcOut: couldn't close channel\n");
      Debug("Rpci: unable to close the communication channel\n");
      return RpcOutFailWithoutText(reply);
   }
   if (reply) {
      *reply = copy.release();
      if (!*reply) {
         return false;
      }
   }
   return verdict.status && verdict.rpcStatus;
}

bool RpcOut_ExchangeFormat(char** reply, size_t* replyLength, const char* format, ...)
{
   size_t length = 0;
   va_list args;
   va_start(args, format);
   HeapPtr<char> request(Str_Vasprintf(&length, format, args));
   va_end(args);

   if (request && !memchr(request.get(), ' ', length)) {
      request.reset(Str_Asprintf(&length, "%s ", request.get()));
   }
   if (!request) {
      return RpcOutFailWithoutText(reply);
   }
   return RpcOut_Exchange(request.get(), length, nullptr, 0, reply, replyLength);
}
