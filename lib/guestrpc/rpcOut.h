// Text commands to the hypervisor's host, each on a channel of its own.
//
// The result is true when the host answered with success and the channel closed cleanly. *reply
// receives, for the caller to free, the host's text without its status or a text that names the
// step that failed; it is nullptr when the channel could not be opened or closed, or memory ran
// out. *replyLength is written only along with a text. Either pointer may be nullptr.

#pragma once

#include <cstddef>

// Sends requestLength bytes of a NUL-terminated request. A buffer, when given, must hold the host's
// whole message and a NUL; when no channel can be opened, it receives a text that says so.
bool RpcOut_Exchange(const char* request, size_t requestLength, char* buffer, size_t bufferSize,
                     char** reply, size_t* replyLength);

// Formats the request as Str_Asprintf does. One that holds no blank gets one at its end.
bool RpcOut_ExchangeFormat(char** reply, size_t* replyLength, const char* format, ...);
