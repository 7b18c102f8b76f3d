// The byte stream under a protocol object: USB (CUSBStream) or TCP (CNetworkStream).
#pragma once

#include "lld_records.h"

class ITStream {
public:
    virtual ~ITStream() {}
    virtual int Open(tagDevice* device) = 0;
    virtual int Close() = 0;
    // Reads exactly count bytes or fails; *done receives what came.
    virtual int Read(char* buffer, UINT32 count, UINT32* done) = 0;
    virtual int Write(char* buffer, UINT32 count, UINT32* done) = 0;
    // As above; 2 (ERROR_ConnectionLost) when fewer than count bytes moved.
    virtual int Read(char* buffer, UINT32 count) = 0;
    virtual int Write(char* buffer, UINT32 count) = 0;
    virtual int SetMFPTimeOut(int seconds) = 0;
};
