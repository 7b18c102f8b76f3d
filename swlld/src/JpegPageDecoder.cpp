// JPEG page decoders: libjpeg in process, or an outside tool that writes a BMP file.
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "CScannerBase.h"
#include "byte_order.h"
#include "common/ProgramRunner.h"
#include "lld_env.h"
#include "page_files.h"
#include "scani_debug.h"

// Where the decoded lines go: the whole page into one buffer, or band by
// band into the output pool.
struct JpegLineSink {
    virtual ~JpegLineSink() {}
    // The page is width x lines x depth bytes (size): the first line's
    // place, or null when the sink has no room for it (declined: the sink
    // takes no page of that shape).
    virtual BYTE* start(int width, int lines, int depth, UINT64 size, bool* declined) = 0;
    // The place of line row, for up to count lines from it (count is at
    // most 8: as many as the decoder makes in one step).
    virtual BYTE* line(int row, int count) = 0;
    // Lines up to endRow are decoded; false stops the decoding.
    virtual bool decoded(int endRow) = 0;
};

namespace {

constexpr UINT64 kMaxPageBytes = 0xFFFFFFFFull;

// libjpeg's standard error manager with the fatal exit turned into a jump
// back to the decoder and its messages sent to the driver log.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void onJpegFatal(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

void onJpegMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    scani_debug_msg("libjpeg: %s\n", text);
}

// Logs the first and the last two bytes of a stream (zeros where it has none).
void logMarkers(const unsigned char head[2], const unsigned char tail[2], const char* prefix)
{
    scani_debug_msg("%suncompress jpeg data head (%2x %2x), end (%2x %2x)\n", prefix, head[0], head[1], tail[0],
                    tail[1]);
    if (head[0] != 0xFF || head[1] != 0xD8)
        scani_debug_msg("%suncompress fail (jpeg file is corrupted, it maybe not jpeg file)\n", prefix);
    if (tail[0] != 0xFF || tail[1] != 0xD9)
        scani_debug_msg("%suncompress fail (jpeg file is corrupted)\n", prefix);
}

// Reads the first and the last two bytes of the stream for the log; the
// stream is left at its start.
void markerCheck(FILE* f, const char* prefix)
{
    unsigned char head[2] = {0, 0}, tail[2] = {0, 0};
    if (fread(head, 1, 2, f) != 2)
        head[0] = head[1] = 0;
    if (fseek(f, -2, SEEK_END) != 0 || fread(tail, 1, 2, f) != 2)
        tail[0] = tail[1] = 0;
    fseek(f, 0, SEEK_SET);
    logMarkers(head, tail, prefix);
}

// Lines the decoder hands over in one step from line row: as many as it
// makes at once, but with the progress log never past a line the log names.
int linesInStep(int row, int lines, int step, bool progressLog)
{
    int want = std::min(step, lines - row);
    if (progressLog)
        want = row >= lines - 4 ? 1 : std::min(want, std::min(500 - row % 500, lines - 3 - row));
    return want;
}

// The lines after which the progress log names the lines decoded.
bool progressLine(int done, int lines)
{
    return done % 500 == 0 || done > lines - 4;
}

// What the decoder reports back.
struct JpegResult {
    int width = 0;
    int height = 0;  // lines decoded
    int components = 0;
    bool tooLarge = false;
    bool noBuffer = false;
};

enum JpegOutcome { JpegDone, JpegFailed, JpegNoBuffer, JpegDeclined, JpegStopped, JpegBeyondBound };

// How a page is decoded. The A3 family's pages may be cut at a line limit, and their frames without components
// take the device's depth.
struct JpegDecodeOptions {
    int lineLimit = 0;      // the most lines decoded; 0 for all
    int depthFallback = 0;  // bytes a pixel of a frame that names no components; 0 for none
    bool a3Family = false;  // a page cut short is aborted, not finished, and the progress is logged
};

// Whether the frame the header claims is within the bound, before the
// decompressor starts: a progressive frame makes it hold the coefficients of
// the whole page. A frame beyond it leaves its size in result.
bool frameWithinBound(j_decompress_ptr cinfo, const PageBound& bound, int depthFallback, JpegResult* result)
{
    jpeg_calc_output_dimensions(cinfo);
    const int claimedDepth = cinfo->output_components != 0 ? cinfo->output_components : depthFallback;
    if (bound.admits(cinfo->output_width, cinfo->output_height, static_cast<UINT64>(std::max(claimedDepth, 0))))
        return true;
    result->width = static_cast<int>(cinfo->output_width);
    result->height = static_cast<int>(cinfo->output_height);
    result->components = claimedDepth;
    return false;
}

// Decodes lines 0 to lines - 1 of the started decompressor into the sink, as
// many at a time as the decoder makes in one step where the sink takes the
// decoder's depth (it need not keep a spare line then), but never past a line
// that the progress log names; through the spare line otherwise. False when
// the sink stops the decoding. Kept free of objects with destructors: libjpeg
// leaves it by longjmp.
bool decodeLines(j_decompress_ptr cinfo, int lines, int depth, JSAMPARRAY spare, bool progressLog,
                 JpegLineSink* sink)
{
    const int sampleDepth = cinfo->output_components;
    const size_t lineBytes = static_cast<size_t>(cinfo->output_width) * static_cast<size_t>(depth);
    const int step = cinfo->rec_outbuf_height > 0 && cinfo->rec_outbuf_height <= 8 ? cinfo->rec_outbuf_height : 1;
    while (static_cast<int>(cinfo->output_scanline) < lines) {
        const int row = static_cast<int>(cinfo->output_scanline);
        if (depth == sampleDepth) {
            const int want = linesInStep(row, lines, step, progressLog);
            BYTE* first = sink->line(row, want);
            JSAMPROW rows[8];
            for (int i = 0; i < want; ++i)
                rows[i] = first + static_cast<size_t>(i) * lineBytes;
            jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(want));
        } else {
            jpeg_read_scanlines(cinfo, spare, 1);
            memcpy(sink->line(row, 1), spare[0], static_cast<size_t>(cinfo->output_width) * sampleDepth);
        }
        const int done = static_cast<int>(cinfo->output_scanline);
        if (progressLog && progressLine(done, lines))
            scani_debug_msg("uncompress jpeg, height=%d\n", done);
        if (!sink->decoded(done))
            return false;
    }
    return true;
}

// Decodes the whole stream (or the line limit's lines) into the sink; a frame
// beyond the bound is refused (its size in result) before anything is
// allocated for it. Kept free of objects with destructors: libjpeg leaves it
// by longjmp.
JpegOutcome decodeJpeg(FILE* f, const PageBound& bound, const JpegDecodeOptions& options, JpegLineSink* sink,
                       JpegResult* result)
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = onJpegFatal;
    jerr.pub.output_message = onJpegMessage;
    if (setjmp(jerr.jump)) {
        scani_debug_msg("uncompress jpeg, JPEG code has signaled an error\n");
        jpeg_destroy_decompress(&cinfo);
        return JpegFailed;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (!frameWithinBound(&cinfo, bound, options.depthFallback, result)) {
        jpeg_destroy_decompress(&cinfo);
        return JpegBeyondBound;
    }
    jpeg_start_decompress(&cinfo);

    const bool progressLog = options.a3Family;
    int width = static_cast<int>(cinfo.output_width);
    int imageHeight = static_cast<int>(cinfo.output_height);
    int depth = cinfo.output_components;
    if (progressLog)
        scani_debug_msg("output_width = %d, output_height = %d, output_components = %d\n", width, imageHeight, depth);
    int lines = imageHeight;
    if (options.lineLimit != 0) {
        lines = options.lineLimit < imageHeight ? options.lineLimit : imageHeight;
        scani_debug_msg("uncompress jpeg, height=%d\n", options.lineLimit);
    }
    int sampleDepth = cinfo.output_components;
    if (depth == 0 && options.depthFallback > 0) {
        scani_debug_msg("uncompress jpeg, depth(%d) change to %d\n", depth, options.depthFallback);
        depth = options.depthFallback;
    }
    UINT64 size = static_cast<UINT64>(width) * static_cast<UINT64>(lines) * static_cast<UINT64>(depth);
    if (size > kMaxPageBytes || depth < sampleDepth) {
        // A page larger than the driver can hold in one buffer.
        result->tooLarge = true;
        jpeg_destroy_decompress(&cinfo);
        return JpegNoBuffer;
    }
    JSAMPARRAY spare = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                  static_cast<JDIMENSION>(width * sampleDepth), 1);
    bool declined = false;
    if (sink->start(width, lines, depth, size, &declined) == nullptr) {
        result->noBuffer = !declined;
        jpeg_destroy_decompress(&cinfo);
        return declined ? JpegDeclined : JpegNoBuffer;
    }
    if (!decodeLines(&cinfo, lines, depth, spare, progressLog, sink)) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return JpegStopped;
    }
    if (options.a3Family && lines < imageHeight) {
        scani_debug_msg("uncompress jpeg :jpeg_abort_decompress\n");
        jpeg_abort_decompress(&cinfo);
    } else {
        if (progressLog)
            scani_debug_msg("uncompress jpeg :jpeg_finish_decompress\n");
        jpeg_finish_decompress(&cinfo);
    }
    if (progressLog)
        scani_debug_msg("uncompress jpeg :jpeg_destroy_decompress\n");
    jpeg_destroy_decompress(&cinfo);
    result->width = width;
    result->height = lines;
    result->components = depth;
    return JpegDone;
}

// libjpeg's error manager for pages decoded on a helper thread: nothing is
// logged there; a fatal error jumps back, and a warning is counted by libjpeg.
struct QuietJpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void onQuietFatal(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<QuietJpegErrors*>(cinfo->err)->jump, 1);
}

void onQuietMessage(j_common_ptr) {}

// Decodes a whole page held in memory into pixels of exactly width x height
// x depth: the lines libjpeg makes at a time, or 0 for another shape, a
// warning, an error or a stop. Kept free of objects with destructors:
// libjpeg leaves it by longjmp.
int decodeWholePage(const BYTE* data, size_t size, int width, int height, int depth, BYTE* pixels,
                     const std::atomic<bool>* stop)
{
    jpeg_decompress_struct cinfo;
    QuietJpegErrors jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = onQuietFatal;
    jerr.pub.output_message = onQuietMessage;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Another shape is known before the decompressor starts and allocates for it.
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width != static_cast<JDIMENSION>(width) || cinfo.output_height != static_cast<JDIMENSION>(height) ||
        cinfo.output_components != depth) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_start_decompress(&cinfo);
    const size_t lineBytes = static_cast<size_t>(width) * static_cast<size_t>(depth);
    const int step = cinfo.rec_outbuf_height > 0 && cinfo.rec_outbuf_height <= 8 ? cinfo.rec_outbuf_height : 1;
    while (static_cast<int>(cinfo.output_scanline) < height) {
        if (stop->load()) {
            jpeg_abort_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            return 0;
        }
        const int row = static_cast<int>(cinfo.output_scanline);
        const int want = std::min(step, height - row);
        JSAMPROW rows[8];
        for (int i = 0; i < want; ++i)
            rows[i] = pixels + static_cast<size_t>(row + i) * lineBytes;
        jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(want));
    }
    jpeg_finish_decompress(&cinfo);
    const bool clean = cinfo.err->num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    return clean ? step : 0;
}

// The whole page into the page buffer of the protocol object.
struct PageBufferSink : JpegLineSink {
    explicit PageBufferSink(std::function<BYTE*(UINT64)> get) : m_get(std::move(get)) {}
    BYTE* start(int width, int, int depth, UINT64 size, bool*) override
    {
        m_lineBytes = static_cast<size_t>(width) * static_cast<size_t>(depth);
        m_page = m_get(size);
        return m_page;
    }
    BYTE* line(int row, int) override { return m_page + static_cast<size_t>(row) * m_lineBytes; }
    bool decoded(int) override { return true; }

    std::function<BYTE*(UINT64)> m_get;
    BYTE* m_page = nullptr;
    size_t m_lineBytes = 0;
};

}  // namespace

int CScannerBase::decodeJpegFile(const char* path, int lineLimit, JpegLineSink* sink, int& width, int& height,
                                 int& depth)
{
    const bool isA3 = m_family == ScannerFamily::A3;
    scani_debug_msg("Open file(%s)\n", path);
    FILE* f = openNoFollow(path);
    if (f == nullptr) {
        scani_debug_msg("open jpeg file fail\n");
        if (isA3)
            m_nLastError.store(ERROR_InvalidPath);
        else
            recordError(ERROR_InvalidPath);
        return JpegFileFailed;
    }
    if (isA3)
        markerCheck(f, "");
    scani_debug_msg("uncompress jpeg data BEGIN\n");

    JpegResult result;
    JpegDecodeOptions options;
    if (isA3) {
        options.lineLimit = lineLimit;
        options.depthFallback = deviceBitsPerPixel() / 8;
        options.a3Family = true;
    }
    JpegOutcome outcome = decodeJpeg(f, m_pageBound, options, sink, &result);
    fclose(f);
    if (outcome == JpegDeclined)
        return JpegFileDeclined;
    if (outcome == JpegBeyondBound) {
        refusePage(static_cast<UINT64>(result.width), static_cast<UINT64>(result.height),
                   static_cast<UINT64>(std::max(result.components, 0)), "JpegToRawData");
        return JpegFileFailed;
    }
    if (outcome == JpegFailed) {
        // Damaged data is reported as such, not as a lack of memory.
        recordError(ERROR_JpegCorrupt);
        return JpegFileFailed;
    }
    if (outcome == JpegNoBuffer) {
        if (result.tooLarge)
            scani_debug_msg("uncompress jpeg: page too large\n");
        if (isA3) {
            scani_debug_msg("pRawDataBuf(%d) == NULL\n", 0);
            recordError(ERROR_NoEnoughMemory);
            CancelScan();
            scani_debug_msg("CTScanner_A3::JpegToRawData: mERROR_NoEnoughMemory and Abort Scan\n");
        } else {
            scani_debug_msg("pRawDataBuf == NULL\n");
            recordError(ERROR_NoEnoughMemory);
        }
        return JpegFileFailed;
    }
    if (outcome == JpegStopped)
        return JpegFileStopped;
    scani_debug_msg("uncompress jpeg data END\n");
    width = result.width;
    height = result.height;
    depth = result.components;
    scani_debug_msg("nWidth = %d, nHeight = %d, nDepth = %d\n", width, height, depth);
    return JpegFileDone;
}

BYTE* CScannerBase::JpegToRawData(const char* path, int& width, int& height, int& depth)
{
    if (m_bUseJpegtool)
        return JpegToRawData_jpegtool(path, width, height, depth);
    PageBufferSink sink([this](UINT64 size) { return ensureImageBuffer(size) ? m_pImageBuffer : nullptr; });
    return decodeJpegFile(path, height, &sink, width, height, depth) == JpegFileDone ? m_pImageBuffer : nullptr;
}

int CScannerBase::decodeJpegPage(const std::vector<BYTE>& jpeg, const JpegDecodeAhead::Shape& shape, BYTE* pixels,
                                 const std::atomic<bool>& stop)
{
    if (jpeg.empty() || shape.bytes() == 0 || shape.bytes() > kMaxPageBytes)
        return 0;
    return decodeWholePage(jpeg.data(), jpeg.size(), shape.width, shape.height, shape.depth, pixels, &stop);
}

namespace {

// Lines of a page that fitting leaves as decoded go band by band into the
// output pool: the page record before the first band, each band written
// while it is still in the cache, and the reader of the pool can follow.
struct OutputPoolSink : JpegLineSink {
    OutputPoolSink(std::function<bool(int, int, int, BYTE*)> begin, std::function<bool(const BYTE*, UINT64)> put,
                   std::vector<BYTE>& band)
        : m_begin(std::move(begin)), m_put(std::move(put)), m_band(band)
    {
    }
    BYTE* start(int width, int lines, int depth, UINT64, bool* declined) override
    {
        m_lineBytes = static_cast<size_t>(width) * static_cast<size_t>(depth);
        m_lines = lines;
        m_bandLines = static_cast<int>(std::max<size_t>(1, kBandBytes / std::max<size_t>(1, m_lineBytes)));
        // Room for one decoder step beyond the band's lines.
        const size_t room = (static_cast<size_t>(m_bandLines) + 8) * m_lineBytes;
        if (m_band.size() < room)
            m_band.resize(room);
        if (!m_begin(width, lines, depth, m_band.data())) {
            *declined = true;
            return nullptr;
        }
        return m_band.data();
    }
    BYTE* line(int row, int) override { return m_band.data() + static_cast<size_t>(row - m_bandStart) * m_lineBytes; }
    bool decoded(int endRow) override
    {
        // The last band waits for finish(): a stream that fails at its end
        // must not leave a whole page in the pool.
        if (endRow >= m_lines || endRow - m_bandStart < m_bandLines)
            return true;
        const bool whole = m_put(m_band.data(), static_cast<UINT64>(endRow - m_bandStart) * m_lineBytes);
        m_bandStart = endRow;
        return whole;
    }
    // Puts the last band once the decoder has finished the stream cleanly.
    bool finish()
    {
        if (m_bandStart >= m_lines)
            return true;
        const bool whole = m_put(m_band.data(), static_cast<UINT64>(m_lines - m_bandStart) * m_lineBytes);
        m_bandStart = m_lines;
        return whole;
    }

    static constexpr size_t kBandBytes = 512 * 1024;
    std::function<bool(int, int, int, BYTE*)> m_begin;
    std::function<bool(const BYTE*, UINT64)> m_put;
    std::vector<BYTE>& m_band;
    size_t m_lineBytes = 0;
    int m_lines = 0;
    int m_bandLines = 1;
    int m_bandStart = 0;
};

}  // namespace

int CScannerBase::JpegToOutputPool(const char* path, int isDADFBackSide, int& width, int& height, int& depth)
{
    std::vector<BYTE> jpeg;
    if (std::unique_ptr<JpegDecodeAhead::Page> ahead = decodedAhead(path, jpeg)) {
        const int outcome = putDecodedPage(path, jpeg, *ahead, isDADFBackSide, width, height, depth);
        m_decodeAhead.giveBack(std::move(ahead));
        return outcome;
    }
    OutputPoolSink sink(
        [this, isDADFBackSide](int w, int h, int d, BYTE* band) {
            return beginDecodedPage(static_cast<UINT32>(w), static_cast<UINT32>(h), static_cast<UINT32>(d), band,
                                    isDADFBackSide);
        },
        [this](const BYTE* data, UINT64 length) { return putDecodedRows(data, length); }, m_decodedBand);
    const int outcome = decodeJpegFile(path, 0, &sink, width, height, depth);
    if (outcome == JpegFileDone && !sink.finish())
        return JpegFileStopped;
    return outcome;
}

std::unique_ptr<JpegDecodeAhead::Page> CScannerBase::decodedAhead(const char* path, std::vector<BYTE>& jpeg)
{
    const UINT32 index = m_nRawPagesTaken;
    if (!m_decodeAhead.claim(index))
        return nullptr;
    // The page decoded ahead counts only when the page file holds exactly
    // its bytes; otherwise the file is decoded as it is.
    if (FILE* f = openNoFollow(path)) {
        if (fseek(f, 0, SEEK_END) == 0) {
            const long length = ftell(f);
            if (length > 0 && fseek(f, 0, SEEK_SET) == 0) {
                jpeg.resize(static_cast<size_t>(length));
                if (fread(jpeg.data(), 1, jpeg.size(), f) != jpeg.size())
                    jpeg.clear();
            }
        }
        fclose(f);
    }
    return m_decodeAhead.take(index, jpeg);
}

int CScannerBase::putDecodedPage(const char* path, const std::vector<BYTE>& jpeg, const JpegDecodeAhead::Page& page,
                                 int isDADFBackSide, int& width, int& height, int& depth)
{
    // The trace and the pool's writes are those of decoding the page file
    // band by band (JpegToOutputPool), the lines coming from the page.
    const bool isA3 = m_family == ScannerFamily::A3;
    const int lines = page.shape.height;
    scani_debug_msg("Open file(%s)\n", path);
    if (isA3) {
        unsigned char head[2] = {0, 0}, tail[2] = {0, 0};
        if (jpeg.size() >= 2) {
            head[0] = jpeg[0];
            head[1] = jpeg[1];
            tail[0] = jpeg[jpeg.size() - 2];
            tail[1] = jpeg[jpeg.size() - 1];
        }
        logMarkers(head, tail, "");
    }
    scani_debug_msg("uncompress jpeg data BEGIN\n");
    if (isA3)
        scani_debug_msg("output_width = %d, output_height = %d, output_components = %d\n", page.shape.width, lines,
                        page.shape.depth);
    const size_t lineBytes = static_cast<size_t>(page.shape.width) * static_cast<size_t>(page.shape.depth);
    const int bandLines = static_cast<int>(std::max<size_t>(1, OutputPoolSink::kBandBytes / std::max<size_t>(1, lineBytes)));
    const size_t room = (static_cast<size_t>(bandLines) + 8) * lineBytes;
    if (m_decodedBand.size() < room)
        m_decodedBand.resize(room);
    if (!beginDecodedPage(static_cast<UINT32>(page.shape.width), static_cast<UINT32>(lines),
                          static_cast<UINT32>(page.shape.depth), m_decodedBand.data(), isDADFBackSide))
        return JpegFileDeclined;
    auto put = [&](int from, int to) {
        return putDecodedRows(page.pixels + static_cast<size_t>(from) * lineBytes,
                              static_cast<UINT64>(to - from) * lineBytes);
    };
    int bandStart = 0;
    for (int row = 0; row < lines;) {
        row += linesInStep(row, lines, page.linesPerStep, isA3);
        if (isA3 && progressLine(row, lines))
            scani_debug_msg("uncompress jpeg, height=%d\n", row);
        // The last band goes in once the whole page is through, as after decoding.
        if (row < lines && row - bandStart >= bandLines) {
            if (!put(bandStart, row))
                return JpegFileStopped;
            bandStart = row;
        }
    }
    if (isA3) {
        scani_debug_msg("uncompress jpeg :jpeg_finish_decompress\n");
        scani_debug_msg("uncompress jpeg :jpeg_destroy_decompress\n");
    }
    scani_debug_msg("uncompress jpeg data END\n");
    width = page.shape.width;
    height = lines;
    depth = page.shape.depth;
    scani_debug_msg("nWidth = %d, nHeight = %d, nDepth = %d\n", width, height, depth);
    if (bandStart < lines && !put(bandStart, lines))
        return JpegFileStopped;
    return JpegFileDone;
}

// The layout of the outside tool's bitmap: the page it holds and where its
// lines lie in the file.
struct CScannerBase::BitmapLayout {
    int width = 0;
    int height = 0;  // lines taken (at most the line limit)
    INT64 claimedHeight = 0;  // lines the header names
    int depth = 0;
    bool topDown = false;
    UINT64 lineBytes = 0;
    UINT64 stored = 0;  // bytes of a line in the file, with its fill
};

namespace {

// Reads the bitmap's headers (the file is left at its first line): a
// negative height is a top-down file; widths and heights of 0 or less, and
// depths other than 8, 24 and 32 bits, are not page data (false).
bool readBitmapLayout(FILE* bmp, int lineLimit, CScannerBase::BitmapLayout& out)
{
    unsigned char fileHeader[14];
    unsigned char info[40];
    if (fread(fileHeader, 1, sizeof fileHeader, bmp) != sizeof fileHeader || getLE16(fileHeader) != 0x4D42)
        return false;
    if (fread(info, 1, sizeof info, bmp) != sizeof info)
        return false;
    const int32_t bmpWidth = static_cast<int32_t>(getLE32(info + 4));
    const int32_t bmpHeight = static_cast<int32_t>(getLE32(info + 8));
    const UINT16 bitCount = getLE16(info + 14);
    const UINT32 sizeImage = getLE32(info + 20);
    out.topDown = bmpHeight < 0;
    const INT64 storedLines = out.topDown ? -static_cast<INT64>(bmpHeight) : bmpHeight;
    if (bmpWidth <= 0 || storedLines <= 0 || (bitCount != 8 && bitCount != 24 && bitCount != 32))
        return false;
    out.width = bmpWidth;
    out.height = static_cast<int>(storedLines);
    out.claimedHeight = storedLines;
    out.depth = bitCount / 8;
    scani_debug_msg("JpegToRawData_jpegtool:output_width = %d, output_height = %d, output_components = %d\n",
                    out.width, out.height, out.depth);
    if (lineLimit != 0 && lineLimit < out.height) {
        out.height = lineLimit;
        scani_debug_msg("JpegToRawData_jpegtool:uncompress jpeg, height=%d\n", lineLimit);
    }
    // An 8-bit file's palette comes before its lines.
    if (bitCount == 8 && fseek(bmp, 1024, SEEK_CUR) != 0)
        return false;
    out.lineBytes = static_cast<UINT64>(out.width) * static_cast<UINT64>(out.depth);
    out.stored = sizeImage != 0 ? sizeImage / static_cast<UINT64>(storedLines)
                                : ((static_cast<UINT64>(out.width) * bitCount + 31) / 32) * 4;
    return out.stored >= out.lineBytes;
}

}  // namespace

// The outside tool writes a BMP of the page beside the JPEG file, which is
// read into the page buffer: bottom-up lines turned top first, colour as
// red, green, blue.
BYTE* CScannerBase::JpegToRawData_jpegtool(const char* path, int& width, int& height, int& depth)
{
    char bmpPath[256];
    if (snprintf(bmpPath, sizeof bmpPath, "%s_temp.bmp", path) >= static_cast<int>(sizeof bmpPath))
        return jpegToolFailed();
    scani_debug_msg("JpegToRawData_jpegtool: Open file(%s)\n", path);
    FILE* f = openNoFollow(path);
    if (f == nullptr) {
        scani_debug_msg("open jpeg file fail\n");
        m_nLastError.store(ERROR_InvalidPath);
        return nullptr;
    }
    markerCheck(f, "JpegToRawData_jpegtool:");
    fclose(f);
    scani_debug_msg("JpegToRawData_jpegtool:uncompress jpeg data BEGIN\n");
    if (!runJpegTool(path, bmpPath))
        return jpegToolFailed();
    scani_debug_msg("JpegToRawData_jpegtool: open file : %s!\n", bmpPath);
    FILE* bmp = openNoFollow(bmpPath);
    if (bmp == nullptr) {
        scani_debug_msg("JpegToRawData_jpegtool:bmp_file: open file error: %s!\n", bmpPath);
        return jpegToolFailed();
    }
    BitmapLayout layout;
    if (!readBitmapLayout(bmp, height, layout)) {
        scani_debug_msg("JpegToRawData_jpegtool: Format of BMP file is invalid\n");
        fclose(bmp);
        unlink(bmpPath);
        return jpegToolFailed();
    }
    if (!admitPageOrCancel(static_cast<UINT64>(layout.width), static_cast<UINT64>(layout.claimedHeight),
                           static_cast<UINT64>(layout.depth), "JpegToRawData_jpegtool")) {
        fclose(bmp);
        unlink(bmpPath);
        return nullptr;
    }
    const bool loaded = loadBitmapLines(bmp, layout);
    fclose(bmp);
    unlink(bmpPath);
    if (!loaded) {
        scani_debug_msg("%s::JpegToRawData_jpegtool: mERROR_NoEnoughMemory and Abort Scan\n", m_className);
        recordError(ERROR_NoEnoughMemory);
        CancelScan();
        return nullptr;
    }
    scani_debug_msg("%s::JpegToRawData_jpegtool: uncompress jpeg data END\n", m_className);
    width = layout.width;
    height = layout.height;
    depth = layout.depth;
    scani_debug_msg("%s::JpegToRawData_jpegtool: nWidth = %d, nHeight = %d, nDepth = %d\n", m_className, width, height,
                    depth);
    return m_pImageBuffer;
}

// Every failure of the outside tool ends the job with a code of its own
// (not the code of a cancel by the user).
BYTE* CScannerBase::jpegToolFailed()
{
    recordError(ERROR_Other);
    CancelScan();
    return nullptr;
}

// Runs the tool on the JPEG file at path to write the bitmap at bmpPath;
// false when it cannot be started.
bool CScannerBase::runJpegTool(const char* path, const char* bmpPath)
{
    // The tool gets its arguments as a vector: no shell sees the paths.
    std::string workDir = lld_fixed_path(lld_paths::kTempDir);
    kovrel::CommandSpec tool;
    tool.argv = {m_szJpegtoolPath, workDir, "BMP", path, bmpPath};
    tool.timeoutMs = kovrel::kNoTimeLimit;
    tool.captureOutput = false;
    tool.captureError = false;
    const std::vector<std::string>& args = tool.argv;
    std::string command = args[0] + " " + args[1] + " " + args[2] + " " + args[3] + " " + args[4];
    unlink(bmpPath);
    if (kovrel::runBounded(tool).end == kovrel::CommandResult::End::NotStarted) {
        scani_debug_msg("JpegToRawData_jpegtool: jpeg_tool(%s): run fail!\n", command.c_str());
        return false;
    }
    if (m_family == ScannerFamily::A3)
        scani_debug_msg("JpegToRawData_jpegtool: jpeg_tool(%s): run  success!\n", command.c_str());
    return true;
}

// Reads the bitmap's lines into the page buffer, top line first; a file
// shorter than its header says leaves the rest white. False when the line
// or page buffer cannot be had.
bool CScannerBase::loadBitmapLines(FILE* bmp, const BitmapLayout& layout)
{
    std::vector<BYTE> line;
    try {
        line.resize(static_cast<size_t>(layout.lineBytes));
    } catch (const std::bad_alloc&) {
        scani_debug_msg("%s::JpegToRawData_jpegtool:line_buf(%d) == NULL\n", m_className,
                        static_cast<int>(layout.lineBytes));
        return false;
    }
    const UINT64 pageBytes = layout.lineBytes * static_cast<UINT64>(layout.height);
    if (pageBytes > kMaxPageBytes || !ensureImageBuffer(pageBytes)) {
        scani_debug_msg("pRawDataBuf(%d) == NULL\n", static_cast<int>(pageBytes));
        return false;
    }
    const UINT64 fill = layout.stored - layout.lineBytes;
    const int h = layout.height;
    for (int i = 0; i < h; ++i) {
        BYTE* target = m_pImageBuffer + static_cast<size_t>(layout.topDown ? i : h - 1 - i) * layout.lineBytes;
        if (fread(line.data(), 1, line.size(), bmp) != line.size()) {
            memset(target, 0xFF, static_cast<size_t>(layout.lineBytes));
            continue;
        }
        if (fill > 0)
            fseek(bmp, static_cast<long>(fill), SEEK_CUR);
        if (layout.depth == 3) {
            for (UINT64 p = 0; p < layout.lineBytes; p += 3) {
                target[p] = line[p + 2];
                target[p + 1] = line[p + 1];
                target[p + 2] = line[p];
            }
        } else {
            memcpy(target, line.data(), line.size());
        }
    }
    return true;
}
