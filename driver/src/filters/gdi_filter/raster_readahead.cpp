// Reading of the job's raster ahead of the page work.
#include "raster_readahead.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>

#include "cups_binding.h"
#include "gdi_state.h"

namespace {

// How often a waiting reader or stream looks for a stop or a cancel.
constexpr int kPollMs = 100;

ssize_t read_cb(void* ctx, unsigned char* buffer, size_t length) {
    return static_cast<RasterReadAhead*>(ctx)->read(buffer, length);
}

}  // namespace

cups_raster_t* RasterReadAhead::open(int fd) {
    m_fd = fd;
    // The job's signals (cancel, keep-alive) stay with the flow's thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        m_thread = std::thread(&RasterReadAhead::run, this);
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        // No thread: the stream reads the descriptor itself.
        return pfcupsRasterOpen(fd, CUPS_RASTER_READ);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return pfcupsRasterOpenIO(read_cb, this, CUPS_RASTER_READ);
}

void RasterReadAhead::stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_roomReady.notify_all();
    m_thread.join();
}

bool RasterReadAhead::wait_readable() {
    pollfd p = {m_fd, POLLIN, 0};
    while (!m_stop) {
        const int n = poll(&p, 1, kPollMs);
        if (n > 0 || (n < 0 && errno != EINTR)) return true;  // data, its end, or an error for read to tell
    }
    return false;
}

void RasterReadAhead::run() {
    for (;;) {
        Chunk* target = nullptr;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Room: the last chunk is not full, or fewer chunks than the limit.
            const auto room = [&] {
                return m_stop || (!m_chunks.empty() && m_chunks.back()->size < kChunk) ||
                       m_chunks.size() * kChunk < m_limit;
            };
            while (!room()) {
                m_readerWaits = true;
                m_roomReady.wait(hold);
                m_readerWaits = false;
            }
            if (m_stop) return;
            if (m_chunks.empty() || m_chunks.back()->size == kChunk) {
                std::unique_ptr<Chunk> fresh;
                if (!m_free.empty()) {
                    fresh = std::move(m_free.back());
                    m_free.pop_back();
                    fresh->size = 0;
                } else {
                    try {
                        fresh.reset(new Chunk);
                    } catch (const std::bad_alloc&) {
                        m_end = m_error = true;
                        if (m_streamWaits) m_dataReady.notify_all();
                        return;
                    }
                }
                m_chunks.push_back(std::move(fresh));
            }
            target = m_chunks.back().get();
        }
        if (!wait_readable()) return;
        const size_t at = target->size;  // only this thread changes it
        ssize_t n;
        do {
            n = ::read(m_fd, target->memory.data() + at, kChunk - at);
        } while (n < 0 && errno == EINTR);
        std::lock_guard<std::mutex> hold(m_lock);
        if (n <= 0) {
            m_end = true;
            m_error = n < 0;
        } else {
            target->size += static_cast<size_t>(n);
            m_stored += static_cast<size_t>(n);
        }
        if (m_streamWaits) m_dataReady.notify_all();
        if (n <= 0) return;
    }
}

ssize_t RasterReadAhead::read(unsigned char* buffer, size_t length) {
    std::unique_lock<std::mutex> hold(m_lock);
    while (m_stored == 0 && !m_end) {
        // A cancelled job does not wait for more input.
        if (Canceled) return -1;
        m_streamWaits = true;
        m_dataReady.wait_for(hold, std::chrono::milliseconds(kPollMs));
        m_streamWaits = false;
    }
    if (m_stored == 0) return m_error ? -1 : 0;
    size_t given = 0;
    bool freed = false;
    while (given < length && m_stored > 0) {
        Chunk& front = *m_chunks.front();
        const size_t n = std::min(length - given, front.size - m_frontUsed);
        std::memcpy(buffer + given, front.memory.data() + m_frontUsed, n);
        given += n;
        m_frontUsed += n;
        m_stored -= n;
        // A chunk read to its end goes back for reuse once the reader has
        // filled it or gone on to another one.
        if (m_frontUsed == front.size && (front.size == kChunk || m_chunks.size() > 1)) {
            m_free.push_back(std::move(m_chunks.front()));
            m_chunks.pop_front();
            m_frontUsed = 0;
            freed = true;
        } else if (m_frontUsed == front.size) {
            break;
        }
    }
    if (freed && m_readerWaits) m_roomReady.notify_all();
    return static_cast<ssize_t>(given);
}
