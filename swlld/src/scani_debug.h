// The driver's debug log and the small portability functions every driver file uses.
#pragma once

#include "lld_types.h"

// Appends one message to the driver log "/tmp/scanlld_debug.log", prefixed
// with the local time of day "HH:MM:SS.mmm: ". The message carries its own
// line end. Another user's log (or a link) under that name is left alone for
// "/tmp/scanlld_debug_<uid>.log", said once on standard error. A log that
// cannot be opened drops the message. The log is capped in size: when it is
// full it is moved aside and a new file is started.
void scani_debug_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Same signature, writes nothing: for messages that are to be dropped.
void scani_debug_ndebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Suspends the calling thread for ms milliseconds.
void Sleep(UINT32 ms);

// Milliseconds of the monotonic clock.
UINT64 GetTickCount();

// First place in text where pattern occurs, ignoring letter case; an empty
// pattern gives text; no match gives null.
char* stristr(const char* text, const char* pattern);

// Free memory (RAM + swap) in MiB; 0 when it cannot be asked.
int getFreeMemory();

// Does nothing.
void ErrorMsg(char* message);
