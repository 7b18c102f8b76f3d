// JPEG pages of a job decoded ahead of the data-adjustment thread, on helper threads.
#include "JpegDecodeAhead.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

// Decodes JPEG pages on helper threads before the data thread needs them. One side feeds pages in
// through pageBegins, addData and pageEnds; the data thread asks with claim, fetches with take and
// returns the buffer with giveBack. An entry moves from Collecting to Waiting, Decoding and
// Decoded, and is dropped whenever the data thread has to do the page itself. All of this state is
// guarded by m_mutex, and m_changed wakes the waiting threads. startJob must come first, and stop
// ends the helpers.
JpegDecodeAhead::~JpegDecodeAhead()
{
    stop();
}

// Stops the previous job first, so that no helper still uses the old shape or decoder while they
// are replaced.
void JpegDecodeAhead::startJob(const Shape& shape, unsigned helpers, Decoder decoder, Allocator allocate)
{
    stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Evaluated before the moves below, which would leave decoder and allocate empty.
    m_enabled = helpers > 0 && shape.bytes() > 0 && decoder && allocate;
    m_stopping = false;
    m_stopDecoding.store(false);
    m_shape = shape;
    m_helpers = std::min(helpers, kMaxHelpers);
    m_decoder = std::move(decoder);
    m_allocate = std::move(allocate);
    m_nextIndex = 0;
    m_collecting = false;
    m_dataThreadAt = 0;
    m_keptJpegBytes = 0;
    m_inHandOfDataThread = 0;
    m_used.store(0);
}

void JpegDecodeAhead::pageBegins()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled)
        return;
    // A page the device never finished is not decoded.
    if (m_collecting) {
        auto open = m_pages.find(m_nextIndex - 1);
        if (open != m_pages.end() && open->second.state == State::Collecting)
            dropEntry(open);
    }
    // Creates the entry and advances the index even if the page is dropped later, so indexes keep
    // matching the page count of the data thread.
    m_pages[m_nextIndex++];
    m_collecting = true;
}

void JpegDecodeAhead::addData(const BYTE* data, UINT32 size, bool jpeg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled || !m_collecting || size == 0)
        return;
    auto it = m_pages.find(m_nextIndex - 1);
    if (it == m_pages.end() || it->second.state != State::Collecting)
        return;
    // A page that is not JPEG or would exceed the memory limit is given up as a whole. Its
    // remaining data finds no entry and is ignored.
    if (!jpeg || m_keptJpegBytes + size > kMaxKeptJpegBytes) {
        dropEntry(it);
        return;
    }
    it->second.jpeg.insert(it->second.jpeg.end(), data, data + size);
    m_keptJpegBytes += size;
}

void JpegDecodeAhead::pageEnds()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_enabled || !m_collecting)
        return;
    m_collecting = false;
    auto it = m_pages.find(m_nextIndex - 1);
    if (it == m_pages.end() || it->second.state != State::Collecting)
        return;
    if (it->second.jpeg.empty()) {
        dropEntry(it);
        return;
    }
    it->second.state = State::Waiting;
    // Helpers are started only once a page can be decoded ahead: with a
    // device slower than the data thread there never is one.
    if (nextToDecode() != m_pages.end() && m_threads.size() < m_helpers) {
        // At most one helper is added per finished page. It waits for m_mutex until this method
        // returns.
        try {
            m_threads.emplace_back([this]() { helperLoop(); });
        } catch (const std::system_error&) {
            // Without a helper the data thread decodes the page itself.
        }
    }
    m_changed.notify_all();
}

void JpegDecodeAhead::dataThreadAt(UINT32 index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled)
        return;
    m_dataThreadAt = index;
    // The map is ordered by index, so the pages already passed are at the front: index 3 drops 0
    // to 2 and keeps 3.
    while (!m_pages.empty() && m_pages.begin()->first < index)
        dropEntry(m_pages.begin());
    m_changed.notify_all();
}

// True means that a helper has the page or has finished it, and the caller should fetch it with
// take. False means that the caller decodes it.
bool JpegDecodeAhead::claim(UINT32 index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enabled)
        return false;
    m_dataThreadAt = index;
    while (!m_pages.empty() && m_pages.begin()->first < index)
        dropEntry(m_pages.begin());
    auto it = m_pages.find(index);
    if (it == m_pages.end())
        return false;
    if (it->second.state == State::Decoding || it->second.state == State::Decoded)
        return true;
    // Not started: the data thread decodes it, and no helper will.
    dropEntry(it);
    m_changed.notify_all();
    return false;
}

std::unique_ptr<JpegDecodeAhead::Page> JpegDecodeAhead::take(UINT32 index, const std::vector<BYTE>& jpeg)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits only while a helper is decoding the page. The entry is looked up anew each time
    // because it may be erased while the lock is released.
    m_changed.wait(lock, [&]() {
        auto it = m_pages.find(index);
        return m_stopping || it == m_pages.end() || it->second.state != State::Decoding;
    });
    auto it = m_pages.find(index);
    if (it == m_pages.end())
        return nullptr;
    std::unique_ptr<Page> page;
    // The page is handed out only if it was decoded from exactly the bytes the caller holds;
    // otherwise the caller gets null and the pixels are recycled.
    if (!m_stopping && it->second.state == State::Decoded && it->second.jpeg == jpeg) {
        page = std::move(it->second.page);
        // Keeps the page counted against the limit until giveBack, so a page that is never
        // returned holds the helpers back.
        ++m_inHandOfDataThread;
        m_used.fetch_add(1);
    }
    dropEntry(it);
    m_changed.notify_all();
    return page;
}

void JpegDecodeAhead::giveBack(std::unique_ptr<Page> page)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inHandOfDataThread > 0)
        --m_inHandOfDataThread;
    recycle(std::move(page));
    m_changed.notify_all();
}

void JpegDecodeAhead::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_stopDecoding.store(true);
        m_enabled = false;
        // The threads are joined outside the lock, because a helper needs m_mutex once more before
        // it can end.
        threads.swap(m_threads);
        m_changed.notify_all();
    }
    for (std::thread& t : threads)
        t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs after the join, when no helper can touch an entry. With m_enabled false, recycle frees
    // the pixels instead of keeping them.
    while (!m_pages.empty())
        dropEntry(m_pages.begin());
    for (BYTE* spare : m_spare)
        free(spare);
    m_spare.clear();
    m_keptJpegBytes = 0;
    m_collecting = false;
}

void JpegDecodeAhead::helperLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this]() { return m_stopping || nextToDecode() != m_pages.end(); });
        if (m_stopping)
            return;
        auto it = nextToDecode();
        // The index is remembered rather than the iterator, which becomes invalid if the entry is
        // erased during decoding.
        const UINT32 index = it->first;
        it->second.state = State::Decoding;
        // The bytes stay counted as kept while they are decoded.
        std::vector<BYTE> jpeg = std::move(it->second.jpeg);
        BYTE* pixels = nullptr;
        if (!m_spare.empty()) {
            pixels = m_spare.back();
            m_spare.pop_back();
        }
        const Shape shape = m_shape;
        // Decoding runs without the lock, so pages can be received and claimed meanwhile.
        lock.unlock();
        if (pixels == nullptr)
            pixels = m_allocate(shape.bytes());
        const int linesPerStep = pixels != nullptr ? m_decoder(jpeg, shape, pixels, m_stopDecoding) : 0;
        const bool decoded = linesPerStep > 0;
        lock.lock();
        auto again = m_pages.find(index);
        // dropEntry saw an already emptied vector and subtracted nothing for it, so these bytes
        // are taken off the count here.
        if (again == m_pages.end() || again->second.state != State::Decoding) {
            // The data thread moved past the page meanwhile.
            m_keptJpegBytes -= jpeg.size();
            if (pixels != nullptr)
                recycle(std::unique_ptr<Page>(new Page{shape, pixels, 1}));
        } else {
            // The bytes go back into the entry because take compares them with the caller's.
            again->second.jpeg = std::move(jpeg);
            if (decoded) {
                again->second.page.reset(new Page{shape, pixels, linesPerStep});
                again->second.state = State::Decoded;
            } else {
                if (pixels != nullptr)
                    recycle(std::unique_ptr<Page>(new Page{shape, pixels, 1}));
                // With the entry gone, take returns null and the data thread falls back to its own
                // decoding.
                dropEntry(again);
            }
        }
        m_changed.notify_all();
    }
}

// Needs m_mutex held. With two helpers at most three pages are in hand, which bounds the pixel
// memory.
std::map<UINT32, JpegDecodeAhead::Entry>::iterator JpegDecodeAhead::nextToDecode()
{
    if (m_stopping || pagesInHand() >= m_helpers + 1)
        return m_pages.end();
    // Starts after the page the data thread is on; page 0 is therefore never decoded ahead.
    for (auto it = m_pages.upper_bound(m_dataThreadAt); it != m_pages.end(); ++it) {
        if (it->second.state == State::Waiting)
            return it;
    }
    return m_pages.end();
}

unsigned JpegDecodeAhead::pagesInHand() const
{
    unsigned n = m_inHandOfDataThread;
    for (const auto& p : m_pages) {
        if (p.second.state == State::Decoding || p.second.state == State::Decoded)
            ++n;
    }
    return n;
}

// Needs m_mutex held and invalidates the iterator. The size and pixels are settled before the
// erase destroys them.
void JpegDecodeAhead::dropEntry(std::map<UINT32, Entry>::iterator it)
{
    // A page being decoded keeps its entry's bytes with its helper, which
    // finds the entry gone and lets them go.
    m_keptJpegBytes -= it->second.jpeg.size();
    recycle(std::move(it->second.page));
    m_pages.erase(it);
}

void JpegDecodeAhead::recycle(std::unique_ptr<Page> page)
{
    if (!page || page->pixels == nullptr)
        return;
    // Keeps at most one spare more than there are helpers. The rest goes to free, so the allocator
    // given to startJob has to return memory that free accepts.
    if (m_enabled && !m_stopping && m_spare.size() < m_helpers + 1)
        m_spare.push_back(page->pixels);
    else
        free(page->pixels);
    page->pixels = nullptr;
}
