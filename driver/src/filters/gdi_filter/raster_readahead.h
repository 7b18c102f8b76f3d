// Reading of the job's raster ahead of the page work: a thread of its own
// reads the input descriptor into a bounded store in memory, and the raster
// stream is read from there. The program that makes the raster (gstoraster,
// or the filter before us) so goes on with the next pages while a page is
// halftoned, coded and sent, instead of waiting on a full pipe.
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "page_memory.h"

class RasterReadAhead {
public:
    // Bytes read ahead at most (more than an A4 page of 8-bit gray at
    // 600 dpi), and the size of one read.
    static constexpr size_t kDefaultLimit = size_t{8} << 20;
    static constexpr size_t kChunk = size_t{2} << 20;

    explicit RasterReadAhead(size_t limit = kDefaultLimit) : m_limit(limit < kChunk ? kChunk : limit) {}
    ~RasterReadAhead() { stop(); }
    RasterReadAhead(const RasterReadAhead&) = delete;
    RasterReadAhead& operator=(const RasterReadAhead&) = delete;

    // Starts reading `fd` (which stays the caller's) and opens the raster
    // stream over what is read; none when the stream cannot be opened.
    cups_raster_t* open(int fd);
    // Ends the reading thread (at once, whatever is left unread); the
    // stream must be closed first.
    void stop();

    // The raster stream's reads: up to `length` bytes in the order of the
    // input; 0 at its end, -1 after a read error or a cancel with nothing
    // left to give.
    ssize_t read(unsigned char* buffer, size_t length);

private:
    // A piece of the input of kChunk bytes at most. The reader fills only
    // the bytes from `size` on, the stream reads only those below it, so
    // both may use one chunk at once; `size` changes under the lock.
    struct Chunk {
        Chunk() { memory.resize(kChunk); }
        PageMemory memory;
        size_t size = 0;
    };

    void run();
    // Waits until the input is readable or the reading must stop; false then.
    bool wait_readable();

    int m_fd = -1;
    size_t m_limit;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    // Each side is woken only when it waits and the other side made a
    // change it waits for: a page of lines is read in many small reads.
    std::condition_variable m_dataReady;  // the stream waits for input
    std::condition_variable m_roomReady;  // the reader waits for a free chunk
    bool m_streamWaits = false;
    bool m_readerWaits = false;
    std::deque<std::unique_ptr<Chunk>> m_chunks;  // read, not all given out yet
    std::vector<std::unique_ptr<Chunk>> m_free;   // given out, kept for reuse
    size_t m_frontUsed = 0;                       // bytes of the first chunk given out
    size_t m_stored = 0;                          // bytes read and not given out
    bool m_end = false;                           // the input ended (or failed)
    bool m_error = false;
};
