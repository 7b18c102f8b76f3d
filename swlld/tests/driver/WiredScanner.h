// A protocol object wired to a scripted byte stream instead of a device:
// the test queues what the device sends and sees every byte the driver wrote.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "ITStream.h"

namespace driver_test {

// Lets tests drive the protocol classes without a device or a transport. Wired puts a
// ScriptedStream into the scanner and sets its state directly, so no open sequence runs first. A
// test queues replies built by reply32 or replyA3, calls the scanner, and then examines the
// recorded writes with getBE or getLE. Replies must be queued before the driver reads them,
// because a read does not wait for data.
typedef std::vector<uint8_t> Bytes;

class ScriptedStream : public ITStream {
public:
    // Bytes the device sends, in order.
    void queue(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_in.insert(m_in.end(), bytes.begin(), bytes.end());
    }
    // The next read (or write) fails with this status.
    void failNextRead(int status) { m_readFailures.push_back(status); }
    void failNextWrite(int status) { m_writeFailures.push_back(status); }
    // The write with this number (1 = the first from now) fails with status.
    void failWriteNumber(int number, int status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts from the writes recorded so far: after 3 writes, number 2 sets the mark to 5, and
        // Write fails when 4 are recorded and the fifth comes.
        m_failWriteAt = static_cast<int>(writes.size()) + number;
        m_failWriteStatus = status;
    }

    int Open(tagDevice*) override { return 0; }
    int Close() override { return 0; }
    int Read(char* buffer, UINT32 count, UINT32* done) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++reads;
        // A scripted failure comes before any data and takes no bytes from the queue, so the read
        // after it still gets them.
        if (!m_readFailures.empty()) {
            int f = m_readFailures.front();
            m_readFailures.pop_front();
            return f;
        }
        // A queue with too few bytes gives a short read with status 0, and an empty one gives 0
        // bytes. Only the overload without done turns this into ERROR_ConnectionLost.
        UINT32 n = static_cast<UINT32>(std::min<size_t>(count, m_in.size()));
        for (UINT32 i = 0; i < n; ++i) {
            buffer[i] = static_cast<char>(m_in.front());
            m_in.pop_front();
        }
        if (done != nullptr)
            *done = n;
        return 0;
    }
    int Write(char* buffer, UINT32 count, UINT32* done) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A write failed this way is not recorded in writes, so it does not advance the count that
        // failWriteNumber relies on.
        if (!m_writeFailures.empty()) {
            int f = m_writeFailures.front();
            m_writeFailures.pop_front();
            return f;
        }
        if (static_cast<int>(writes.size()) + 1 == m_failWriteAt) {
            // Disarms the mark, since the size plus one is at least 1 and cannot equal -1.
            m_failWriteAt = -1;
            writes.emplace_back();  // counted, not delivered
            return m_failWriteStatus;
        }
        writes.emplace_back(buffer, buffer + count);
        if (done != nullptr)
            *done = count;
        return 0;
    }
    int Read(char* buffer, UINT32 count) override
    {
        UINT32 done = 0;
        int ret = Read(buffer, count, &done);
        return ret != 0 ? ret : done < count ? ERROR_ConnectionLost : 0;
    }
    int Write(char* buffer, UINT32 count) override { return Write(buffer, count, nullptr); }
    int SetMFPTimeOut(int seconds) override
    {
        timeouts.push_back(seconds);
        return 0;
    }

    std::vector<Bytes> writes;
    std::vector<int> timeouts;
    int reads = 0;

private:
    std::mutex m_mutex;
    std::deque<uint8_t> m_in;
    std::deque<int> m_readFailures;
    std::deque<int> m_writeFailures;
    int m_failWriteAt = -1;
    int m_failWriteStatus = 0;
};

// A protocol class whose transport is a ScriptedStream, opened on a platform.
template <class Scanner>
class Wired : public Scanner {
public:
    explicit Wired(UINT8 platform, bool usb = false)
    {
        // m_pStream owns the stream. The plain pointer is for the test's access and is valid only
        // as long as m_pStream holds this object.
        stream = new ScriptedStream();
        this->m_pStream.reset(stream);
        this->m_platform = platform;
        this->m_bUSB = usb;
        this->m_state.store(State_Open);
    }
    // This body runs before the base destructor, which therefore already finds the lock state at
    // 0.
    ~Wired() override
    {
        // No unlock traffic at the end of a test.
        this->m_nLockState.store(0);
    }
    void setState(int state) { this->m_state.store(state); }
    void setLastError(int error) { this->m_nLastError.store(error); }
    void setLockState(int state) { this->m_nLockState.store(state); }
    void setCancel() { this->m_bCancelScan.store(true); }
    tagScanParameter& kept() { return this->m_param; }
    ScriptedStream* stream;
};

// Reply headers of both dialects, encoded at their offsets.
inline void putBE(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}
// Writes the low bytes first and drops those above width: 0x80 with width 2 becomes 80 00.
inline void putLE(Bytes& b, size_t at, uint32_t v, int width = 4)
{
    for (int i = 0; i < width; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t getBE(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline uint32_t getLE(const Bytes& b, size_t at, int width = 4)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// A 32-byte header with big-endian fields. The status sits at offset 16, behind param1 at 8,
// although the arguments come in the other order; bytes not set here stay zero.
inline Bytes reply32(uint32_t message, uint32_t status, uint32_t param1 = 0, uint32_t cookie = 0x41535001)
{
    Bytes b(32, 0);
    putBE(b, 0, cookie);
    putBE(b, 4, message);
    putBE(b, 8, param1);
    putBE(b, 16, status);
    return b;
}

// A 12-byte little-endian header with two 16-bit fields at 4 and 6. The length only announces a
// body, which the test appends with concat or queues separately.
inline Bytes replyA3(uint16_t status, uint32_t length = 0, uint16_t direction = 0x80, uint32_t cookie = 0x41535001)
{
    Bytes b(12, 0);
    putLE(b, 0, cookie);
    putLE(b, 4, direction, 2);
    putLE(b, 6, status, 2);
    putLE(b, 8, length);
    return b;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace driver_test
