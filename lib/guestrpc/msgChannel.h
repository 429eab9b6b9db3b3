// Whole messages between guest and host. The host decides for each whether it travels four bytes
// at a time or as one block. A transfer that a checkpoint of the virtual machine interrupts starts
// again, as often as the host says so. A channel belongs to one thread.

#pragma once

#include <cstddef>
#include <cstdint>

struct MsgChannel {
   uint16_t id;
   char* buffer; // for received messages; may be nullptr
   size_t bufferSize;
   bool bufferIsCallers; // then the channel neither grows nor frees it
   uint32_t cookieHigh;
   uint32_t cookieLow;
};

// Opens a channel, with cookies if the host has them; false leaves the record as it was. Messages
// are received into the buffer, or for nullptr into one that the channel grows as needed.
bool MsgChannel_Open(uint32_t protocol, MsgChannel* channel, char* buffer, size_t bufferSize);

bool MsgChannel_Send(MsgChannel* channel, const char* bytes, size_t size);

// Receives the host's message, which is followed by a NUL and valid until the next receive or the
// close. When none is waiting, the result is true, *size is 0 and *bytes is left alone.
bool MsgChannel_Receive(MsgChannel* channel, const char** bytes, size_t* size);

// Ends the channel and frees its own buffer, even when the host refuses.
bool MsgChannel_Close(MsgChannel* channel);
