// The single writer of the command stream, with the copy and spool files.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes `count` bytes to the printer (when gSendDataToDevice is 1, with a
// copy to gTempDataFile) and, when `bCache` is 1, to the open collate spool
// and to the manual-duplex spool of the current page's parity. Returns 1
// when every write succeeded and at least one was made, else 0.
int SendDataToFile(const void* pData, int count, int bCache);

// Two zero bytes (spooled); nothing for the QE group. 1 on success.
int Insert00();

// Checksum byte that makes all bytes of a command add up to 0 modulo 256.
uint8_t CalcChecksum(const uint8_t* pSrc, int len);

// Writes all bytes to a descriptor, going on after interruptions; gives up
// when the job is cancelled while the write is blocked. True on success.
bool write_all(int fd, const void* data, size_t count);

// Writes two zero bytes straight to the printer (keep-alive); safe in a
// signal handler.
void write_keep_alive();

// True once output was given up because the job was cancelled during a
// blocked write; later writes to the printer then fail at once.
bool output_abandoned();
