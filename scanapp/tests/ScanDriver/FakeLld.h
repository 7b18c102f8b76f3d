// A scripted stand-in for the driver's lld_ functions: the test says what each call
// returns and which bytes each read brings, and sees every call the adapter made.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lld_api.h"

namespace fake_lld {

// One lld_read_scan answer.
struct ReadStep {
    UINT8 code = 0;
    std::vector<UINT8> data;
    bool pageEnd = false;
    bool scanEnd = false;
};

struct Script {
    UINT8 openResult = 0;
    UINT8 adfResult = 0;
    UINT8 adfState = 0;
    UINT8 setParamResult = 0;
    UINT8 getParamResult = 0;
    UINT8 startResult = 0;
    std::deque<ReadStep> reads;  // when they run out, reads fail with NoConnet (1)
    // Runs inside a read, unlocked, before its answer is taken (with the read's number from 1).
    std::function<void(int)> onRead;
    // Device search.
    int findCount = 0;
    int listResult = -1;  // what lld_get_devices_list returns; -1: the number it copied
    std::vector<tagDevice> devices;
    // A close that takes a while (ms), so that a cancel racing it would be seen.
    int closeMs = 0;
};

// What the adapter did.
struct Record {
    std::vector<std::string> calls;  // function names in order ("read" for each read)
    int opens = 0;
    int closes = 0;
    int cancels = 0;
    int reads = 0;
    int openHandles = 0;
    int listCountAsked = -1;
    std::vector<std::string> misuses;  // calls on a handle being closed or closed
    ScanParameter params;              // the block handed to lld_set_scan_param
};

// Replaces the script and clears the record.
void reset(const Script& script = Script());
Script& script();
Record record();  // a copy, under the fake's lock

// Page data helpers.
std::vector<UINT8> pageHeader(UINT8 dataType, UINT8 colour, UINT16 dpi, UINT32 bytesPerRow, UINT32 width,
                              UINT32 rows, bool blank = false);
ReadStep header(const std::vector<UINT8>& bytes);
ReadStep data(const std::vector<UINT8>& bytes, bool pageEnd = false, bool scanEnd = false);
ReadStep code(UINT8 c, bool pageEnd = false, bool scanEnd = false);

}  // namespace fake_lld
