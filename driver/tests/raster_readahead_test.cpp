// The raster read ahead of the page work: the stream it gives is the
// input's, whatever pieces the input comes in; it holds no more than its
// limit; it stops at once when asked or when the job is cancelled, and
// reports a read error.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "gdi_state.h"
#include "raster_readahead.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Page {
    cups_page_header2_t header;
    std::vector<unsigned char> pixels;
};

// An 8-bit gray page whose every byte depends on its page, line and column.
Page make_page(unsigned width, unsigned height, unsigned number) {
    Page p;
    std::memset(&p.header, 0, sizeof p.header);
    p.header.cupsWidth = width;
    p.header.cupsHeight = height;
    p.header.cupsBitsPerColor = p.header.cupsBitsPerPixel = 8;
    p.header.cupsBytesPerLine = width;
    p.header.cupsColorSpace = CUPS_CSPACE_W;
    p.header.HWResolution[0] = p.header.HWResolution[1] = 600;
    p.header.NumCopies = number;
    p.pixels.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<unsigned char>(i * 7 + number * 31 + i / width);
    return p;
}

// The raster stream of the pages, as libcups writes it.
std::vector<unsigned char> raster_bytes(const std::vector<Page>& pages) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<unsigned char> bytes;
    std::thread drain([&] {
        unsigned char buffer[65536];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    });
    cups_raster_t* r = cupsRasterOpen(fds[1], CUPS_RASTER_WRITE);
    for (const Page& p : pages) {
        cups_page_header2_t h = p.header;
        cupsRasterWriteHeader2(r, &h);
        cupsRasterWritePixels(r, const_cast<unsigned char*>(p.pixels.data()), static_cast<unsigned>(p.pixels.size()));
    }
    cupsRasterClose(r);
    close(fds[1]);
    drain.join();
    close(fds[0]);
    return bytes;
}

// Writes `bytes` into `fd` in pieces of `piece` bytes with a pause after
// each `pauseEvery` pieces, then closes it.
std::thread writer(int fd, std::vector<unsigned char> bytes, size_t piece, size_t pauseEvery) {
    return std::thread([fd, bytes = std::move(bytes), piece, pauseEvery] {
        size_t pieces = 0;
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
            if (n <= 0) break;
            at += static_cast<size_t>(n);
            if (pauseEvery && ++pieces % pauseEvery == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    });
}

// Reads every page of the stream: the headers and the lines read before
// the first failed read.
std::vector<Page> read_pages(cups_raster_t* r) {
    std::vector<Page> pages;
    cups_page_header2_t h;
    while (cupsRasterReadHeader2(r, &h)) {
        Page p;
        p.header = h;
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            if (cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine) == 0) break;
            p.pixels.insert(p.pixels.end(), line.begin(), line.end());
        }
        pages.push_back(p);
    }
    return pages;
}

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override { Canceled = 0; }
    void TearDown() override { Canceled = 0; }
};

// Whatever pieces the input comes in, with or without pauses, the pages
// are those written; a stream cut inside its last page gives that page's
// lines up to the cut, as a direct read of the same bytes does.
TEST_F(ReadAhead, GivesTheInputsPagesWhateverItsPieces) {
    const std::vector<Page> pages = {make_page(1000, 300, 1), make_page(640, 17, 2), make_page(4736, 300, 3)};
    const std::vector<unsigned char> whole = raster_bytes(pages);
    struct Case {
        const char* name;
        size_t piece;
        size_t pauseEvery;
        size_t cutAt;  // 0: the whole stream
        size_t limit;
    };
    const size_t cut = whole.size() - 1000 * 5 - 123;  // inside the third page's last lines
    const Case cases[] = {
        {"whole writes", 1 << 20, 0, 0, RasterReadAhead::kDefaultLimit},
        {"odd pieces with pauses", 4099, 16, 0, RasterReadAhead::kDefaultLimit},
        {"small odd pieces", 61, 0, 0, RasterReadAhead::kDefaultLimit},
        {"limit of one chunk", 65536, 4, 0, RasterReadAhead::kChunk},
        {"cut inside the last page", 65536, 0, cut, RasterReadAhead::kDefaultLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bytes(whole.begin(), c.cutAt ? whole.begin() + static_cast<long>(c.cutAt) : whole.end());
        // What libcups reads from the same bytes without read-ahead.
        int direct[2];
        ASSERT_EQ(pipe(direct), 0);
        std::thread w1 = writer(direct[1], bytes, 1 << 20, 0);
        cups_raster_t* r1 = cupsRasterOpen(direct[0], CUPS_RASTER_READ);
        const std::vector<Page> expected = read_pages(r1);
        cupsRasterClose(r1);
        w1.join();
        close(direct[0]);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread w2 = writer(fds[1], bytes, c.piece, c.pauseEvery);
        RasterReadAhead ahead(c.limit);
        cups_raster_t* r2 = ahead.open(fds[0]);
        ASSERT_NE(r2, nullptr);
        const std::vector<Page> got = read_pages(r2);
        cupsRasterClose(r2);
        ahead.stop();
        w2.join();
        close(fds[0]);

        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(got.size(), pages.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::memcmp(&got[i].header, &expected[i].header, sizeof got[i].header), 0) << "page " << i;
            EXPECT_EQ(got[i].pixels, expected[i].pixels) << "page " << i;
        }
        if (!c.cutAt) EXPECT_EQ(got.back().pixels, pages.back().pixels);
        else EXPECT_LT(got.back().pixels.size(), pages.back().pixels.size());
    }
}

// A reader that takes nothing holds the writer back: no more than the
// limit (and what the pipe itself holds) is read ahead.
TEST_F(ReadAhead, HoldsNoMoreThanItsLimit) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const size_t pipeBytes = static_cast<size_t>(fcntl(fds[1], F_GETPIPE_SZ));
    const size_t limit = 2 * RasterReadAhead::kChunk;
    RasterReadAhead ahead(limit);
    // The stream reads the raster's sync word at once: give it one.
    const unsigned char sync[4] = {'3', 'S', 'a', 'R'};
    ASSERT_EQ(write(fds[1], sync, 4), 4);
    cups_raster_t* r = ahead.open(fds[0]);
    ASSERT_NE(r, nullptr);
    std::vector<unsigned char> block(65536, 0x55);
    size_t written = 0;
    auto lastProgress = Clock::now();
    while (Clock::now() - lastProgress < std::chrono::milliseconds(500) && written < (size_t{256} << 20)) {
        const ssize_t n = write(fds[1], block.data(), block.size());
        if (n > 0) {
            written += static_cast<size_t>(n);
            lastProgress = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_LE(written, limit + pipeBytes);
    EXPECT_GE(written, limit - RasterReadAhead::kChunk);
    // Reading frees room: the writer goes on.
    std::vector<unsigned char> sink(limit);
    size_t taken = 0;
    while (taken < limit) {
        const ssize_t n = ahead.read(sink.data(), sink.size() - taken);
        ASSERT_GT(n, 0);
        taken += static_cast<size_t>(n);
    }
    bool more = false;
    for (int i = 0; i < 200 && !more; ++i) {
        more = write(fds[1], block.data(), block.size()) > 0;
        if (!more) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(more);
    cupsRasterClose(r);
    ahead.stop();
    close(fds[0]);
    close(fds[1]);
}

// Stopping does not wait for an input that sends nothing and stays open;
// a cancelled job's read does not wait for input either.
TEST_F(ReadAhead, StopAndCancelDoNotWaitForInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        RasterReadAhead ahead;
        const unsigned char sync[4] = {'3', 'S', 'a', 'R'};
        ASSERT_EQ(write(fds[1], sync, 4), 4);
        cups_raster_t* r = ahead.open(fds[0]);
        ASSERT_NE(r, nullptr);
        unsigned char byte;
        Canceled = 1;
        auto start = Clock::now();
        EXPECT_EQ(ahead.read(&byte, 1), -1);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        cupsRasterClose(r);
        start = Clock::now();
        ahead.stop();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }
    close(fds[0]);
    close(fds[1]);
}

// A descriptor that cannot be read gives a read error, not an end.
TEST_F(ReadAhead, ReadErrorIsReported) {
    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    RasterReadAhead ahead;
    cups_raster_t* r = ahead.open(dir);
    EXPECT_EQ(r, nullptr);  // not even a sync word
    unsigned char byte;
    EXPECT_EQ(ahead.read(&byte, 1), -1);
    ahead.stop();
    close(dir);
}

}  // namespace
