// JPEG pages of a job decoded ahead of the data-adjustment thread, on helper threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lld_types.h"

// When a device sends pages faster than one thread decodes them, the pages
// behind the one the data-adjustment thread works on are decoded here at the
// same time, each whole into a page buffer. The data thread still takes every
// page in order: it uses a page decoded here only when its own page file
// holds exactly the bytes that were decoded, and decodes the page itself
// otherwise (so what it delivers is what it would have decoded). The page it
// works on, or waits for, is never started here: a device slower than the
// decoder has every page decoded by the data thread as before.
class JpegDecodeAhead {
public:
    // Pixel layout every page of the job must decode to (rows of width x
    // depth bytes, top row first).
    struct Shape {
        int width = 0;
        int height = 0;
        int depth = 0;
        UINT64 bytes() const { return static_cast<UINT64>(width) * static_cast<UINT64>(height) * depth; }
    };
    // A page decoded ahead: its pixels (Shape::bytes() of them), and the
    // lines the decoder made at a time.
    struct Page {
        Shape shape;
        BYTE* pixels = nullptr;
        int linesPerStep = 1;
    };
    // Decodes jpeg into pixels of exactly the shape: the lines it makes at a
    // time, or 0 for any other shape, damaged or doubtful data (a warning),
    // or when stop is set.
    using Decoder = std::function<int(const std::vector<BYTE>& jpeg, const Shape& shape, BYTE* pixels,
                                      const std::atomic<bool>& stop)>;
    // Page memory of a size, freed with free(); null when there is none.
    using Allocator = std::function<BYTE*(UINT64 size)>;

    // Helper threads of a job at most; each decodes one page at a time, and
    // at most one page more than there are helpers is decoded or held
    // decoded at once (the one the data thread delivers).
    static constexpr unsigned kMaxHelpers = 2;
    // JPEG bytes kept for pages not yet taken, all pages together.
    static constexpr UINT64 kMaxKeptJpegBytes = 64ull * 1024 * 1024;

    JpegDecodeAhead() = default;
    ~JpegDecodeAhead();
    JpegDecodeAhead(const JpegDecodeAhead&) = delete;
    JpegDecodeAhead& operator=(const JpegDecodeAhead&) = delete;

    // Scan thread, at the start of a job: pages of this shape are decoded
    // ahead with up to helpers threads (none: nothing is done for the job).
    void startJob(const Shape& shape, unsigned helpers, Decoder decoder, Allocator allocate);
    // Scan thread: a raw page begins (pages are numbered from 0 in the job),
    // its JPEG data arrives block by block (jpeg false: a block of other
    // data, which keeps the page from being decoded here), it ends whole.
    void pageBegins();
    void addData(const BYTE* data, UINT32 size, bool jpeg);
    void pageEnds();

    // Data thread: it works on page index now (pages before it are dropped).
    void dataThreadAt(UINT32 index);
    // Data thread, about to decode page index: true when that page is being
    // or has been decoded here (take() then gives it); false when it is not,
    // and then it never will be.
    bool claim(UINT32 index);
    // Data thread: the claimed page once decoded, when jpeg is exactly what
    // was decoded; null otherwise. Waits while the page is being decoded.
    std::unique_ptr<Page> take(UINT32 index, const std::vector<BYTE>& jpeg);
    // Data thread: a page's memory back, once its pixels are delivered.
    void giveBack(std::unique_ptr<Page> page);
    // Ends the job's helpers (a page being decoded stops early) and frees
    // all page memory. Any thread but a helper; the next job may start after.
    void stop();

    // Pages of the job that were decoded here and used.
    UINT32 pagesUsed() const { return m_used.load(); }

private:
    enum class State { Collecting, Waiting, Decoding, Decoded, Unusable };
    struct Entry {
        State state = State::Collecting;
        std::vector<BYTE> jpeg;
        std::unique_ptr<Page> page;
    };

    void helperLoop();
    // The next page a helper may start (lock held); null when none.
    std::map<UINT32, Entry>::iterator nextToDecode();
    unsigned pagesInHand() const;
    void dropEntry(std::map<UINT32, Entry>::iterator it);
    void recycle(std::unique_ptr<Page> page);
    void forgetJpeg(Entry& entry);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_enabled = false;
    bool m_stopping = false;
    std::atomic<bool> m_stopDecoding{false};
    Shape m_shape;
    unsigned m_helpers = 0;
    Decoder m_decoder;
    Allocator m_allocate;
    std::vector<std::thread> m_threads;
    std::map<UINT32, Entry> m_pages;
    UINT32 m_nextIndex = 0;      // index the next raw page gets
    bool m_collecting = false;   // the scan thread is inside a page
    UINT32 m_dataThreadAt = 0;
    UINT64 m_keptJpegBytes = 0;
    unsigned m_inHandOfDataThread = 0;  // pages taken and not yet given back
    std::vector<BYTE*> m_spare;  // page memory for the next decodes
    std::atomic<UINT32> m_used{0};
};
