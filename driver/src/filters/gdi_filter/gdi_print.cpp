// The job, page and image steps of the printer command stream.
#include "gdi_print.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "gdi_commands.h"
#include "gdi_state.h"
#include "kovreljbig/kovrel_jbig.h"
#include "model_table.h"
#include "output_writer.h"
#include "parallel_work.h"
#include "pjl_text.h"

namespace {

// Set by the coder callback when the coded data could not be kept.
bool gJbigOutOfMemory = false;

// Accepts 1 to 3, the values of PLATFORM_C, PLATFORM_Z and PLATFORM_M. The public steps check this
// before anything else, so their last branch can serve the one platform that remains.
bool valid_platform(int platform) { return platform >= 1 && platform <= 3; }

// SendDataToFile takes its length as an int, so a larger count is refused here instead of being
// narrowed to a wrong or negative length. Only a result of exactly 1 counts as success. bCache is
// passed on as it is.
bool send_bytes(const void* data, size_t count, int bCache) {
    if (count > static_cast<size_t>(INT_MAX)) return false;
    return SendDataToFile(data, static_cast<int>(count), bCache) == 1;
}

bool send_str(const std::string& s, int bCache) { return send_bytes(s.data(), s.size(), bCache); }
bool send_cmd(const GdiCommand& c, int bCache) { return send_bytes(c.data(), c.size(), bCache); }

// "<function>() :: send <item> Fail 0 ==  \n" in front of the chain.
int fail(const char* function, const char* item) {
    // The new text goes in front of older messages, so the chain reads from the outer step to the
    // inner one. The 0 returned lets a caller write "return fail(...)".
    prepend_error(std::string(function) + "() :: send " + item + " Fail 0 ==  \n");
    return 0;
}

// The host name for PJL (at most `max` bytes, safe for a PJL line).
std::string host_name(size_t max) {
    // The array starts zeroed and gethostname is given one byte less than its size, so the last
    // byte stays 0 even when a long name is cut off without a terminator. If the call fails, the
    // result is simply an unreliable or empty name; the job still goes on.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string name(host);
    // The cut is made on the raw name, before pjl_quoted_value works on it.
    if (name.size() > max) name.resize(max);
    return pjl_quoted_value(name);
}

// Platform M takes nothing from the caller's start parameters: the toner record comes from its own
// helper and the values that follow are constants.
int start_doc_m() {
    const char* fn = "Prnt_StartDoc";
    if (!send_str(UEL_CMD, 0)) return fail(fn, "UEL_CMD");
    if (!send_str(pjlJZJZ_T5836, 0)) return fail(fn, "pjlJZJZ_T5836");
    GdiCommand cmd;
    GetTonerParamCmdForPlatformM(&cmd);
    if (!send_cmd(cmd, 0)) return fail(fn, "TONER_PARAM");
    // The arguments follow the pattern computed in start_page_m: whole length, type, number of
    // parameters, parameter bytes. Here 36 bytes for 3 parameters make 12 each, and 52 - 36 leaves
    // 16 in front of them. Adding a parameter means changing 52, 3 and 36 together with the loop
    // below.
    SetCmdType(&cmd, 52, M_START_DOC, 3, 36);
    if (!send_cmd(cmd, 0)) return fail(fn, "START_DOC_CMD");
    static const uint32_t kValues[3] = {0, 0, 1};
    // The index is also the parameter code, so codes 0, 1 and 2 go out with the values 0, 0 and 1.
    for (uint16_t i = 0; i < 3; ++i) {
        GdiCommand param;
        SetCmdParam(&param, i, 1, kValues[i]);
        if (!send_cmd(param, 0)) return fail(fn, "TOTAL_PAGE_PARAM");
    }
    return 1;
}

// Sends the text part first and the binary commands after it. The zeros of Insert00 stand between
// most commands but not between density and system time, so keep the sequence as it is when adding
// one. When Insert00 fails, the step ends without adding a message of its own.
int start_doc_c(GDI_START_DOC_PARAM* p) {
    const char* fn = "Prnt_StartDoc";
    if (!send_str(UEL_CMD_C, 0)) return fail(fn, "UEL_CMD_C");
    if (!send_bytes(abortCmd, sizeof abortCmd, 0)) return fail(fn, "abortCmd");
    if (!send_str(endOfJobCmd, 0)) return fail(fn, "endOfJobCmd");
    if (!send_str(fwVer, 0)) return fail(fn, "fw Version");
    if (!Insert00()) return 0;
    if (!send_str(PJLheader, 0)) return fail(fn, "PJLheader");
    if (!send_str(pjlCmd, 0)) return fail(fn, "pjlCmd");
    if (!Insert00()) return 0;
    GdiCommand cmd;
    GetJobSpecCmd_C(p, &cmd);
    if (!send_cmd(cmd, 0)) return fail(fn, "cmdJobSpec");
    if (!Insert00()) return 0;
    GetTonerSaveCmd(p, &cmd);
    if (!send_cmd(cmd, 0)) return fail(fn, "cmdTonerSave");
    if (!Insert00()) return 0;
    GetDensityCmd(p->densityLevel, &cmd);
    if (!send_cmd(cmd, 0)) return fail(fn, "cmdDensity");
    GetSysTimeCmd(&cmd);
    if (!send_cmd(cmd, 0)) return fail(fn, "cmdSysTime");
    return 1;
}

// The start differs in three ways: by the qe group, by the T6047 model and by the W2815/W3926
// model. The PJL lines must be complete before pjlCmd, after which only zeros and binary commands
// follow.
int start_doc_z(GDI_START_DOC_PARAM* p, char* const* argv) {
    const char* fn = "Prnt_StartDoc";
    const bool qe = is_qe_group();
    if (!send_str(PJLheader, 0)) return fail(fn, "PJLheader");
    // The && keeps the version line from being sent at all for other models; the error branch is
    // reached only when the line was wanted and its sending failed.
    if ((gPPDFile == kModelT6047 || qe) && !send_str(pjlVersion, 0)) return fail(fn, "pjlVersion");
    std::string time;
    GetSendTimePJL(&time);
    if (!send_str(pjlPreSendTime + time, 0)) return fail(fn, "pjlSendTime");
    if (qe) {
        std::string lines;
        // The PIN lines are built from the filter's own arguments, which is why argv is handed
        // down through Prnt_StartDoc.
        GetPinPrintPJL(argv, &lines, true);
        if (!send_str(lines, 0)) return fail(fn, "PinPrintPJLcmd");
        // Values 0 and 2 switch the suppression off and 3 switches it on. With another value, such
        // as 1, no line is sent.
        if (BlankSuppressflag == 0 || BlankSuppressflag == 2) {
            if (!send_str(pjlBlankSuppressDisable, 0)) return fail(fn, "SkipBlankPagesPJLcmd");
        } else if (BlankSuppressflag == 3) {
            if (!send_str(pjlBlankSuppressEnable, 0)) return fail(fn, "SkipBlankPagesPJLcmd");
        }
        if (IsManDuplex == 1 && !send_str(pjlManualFeedOn, 0)) return fail(fn, "pjlPosCmd");
    } else {
        // Outside the qe group the computer name takes the place of the PIN, blank-page and
        // manual-feed lines.
        if (!send_str(pjlPreComputerName + host_name(32) + CRLF, 0)) return fail(fn, "pjlHostName");
    }
    if (!send_str(pjlCmd, 0)) return fail(fn, "pjlPosCmd");
    if (!Insert00()) return 0;
    GdiCommand cmd;
    if (!qe) {
        GetFineModeCmd(p, &cmd);
        if (!send_cmd(cmd, 0)) return fail(fn, "cmdFineMode");
        if (!Insert00()) return 0;
    }
    GetJobSpecCmd_Z(p, &cmd);
    if (!send_cmd(cmd, 0)) return fail(fn, "cmdJobSpec");
    if (!Insert00()) return 0;
    GetDensityCmd(p->densityLevel, &cmd);
    if (!send_cmd(cmd, 0)) return fail(fn, "cmdDensity");
    if (!Insert00()) return 0;
    // Other models get no toner record, and the job start then ends with the zeros sent after the
    // density command.
    if (gPPDFile == kModelT6047) {
        GetTonerParamCmdForT6047(&cmd);
        if (!send_cmd(cmd, 0)) return fail(fn, "cmdTonerParamT6047");
    } else if (gPPDFile == kModelW2815W3926) {
        GetTonerParamCmdForW7426(&cmd);
        if (!send_cmd(cmd, 0)) return fail(fn, "cmdTonerParamT6047");
    }
    return 1;
}

}  // namespace

// Chooses the job start by platform; after valid_platform the default case can only be platform Z.
// A null p is refused on platform M as well, although start_doc_m does not read it.
int Prnt_StartDoc(GDI_START_DOC_PARAM* p, int platform, char* const* argv) {
    if (!valid_platform(platform) || !p) return 0;
    g_ismiddlepage = 1;
    switch (platform) {
    case PLATFORM_M: return start_doc_m();
    case PLATFORM_C: return start_doc_c(p);
    default: return start_doc_z(p, argv);
    }
}

namespace {

int start_page_m(GDI_START_PAGE_PARAM* p) {
    const char* fn = "Prnt_StartPage";
    // Paper size 0 means a custom size on this platform and adds three records: unit, width and
    // height.
    const bool custom = p->paperSize == 0;
    // This count is announced in the command before the records exist, so it must equal the length
    // of the list below: 1 + 13 = 14, or 1 + 3 + 13 = 17 with a custom size. Whoever adds or
    // removes a record must change both numbers.
    const uint32_t count = custom ? 17 : 14;
    GdiCommand cmd;
    SetCmdType(&cmd, kMHeaderSize + count * kMParamSize, M_START_PAGE, count,
               static_cast<uint16_t>(count * kMParamSize));
    if (!send_cmd(cmd, 1)) return fail(fn, "START_PAGE_CMD");
    // Bits per pixel. The image width below is given in bits and the video width in pixels: an
    // area 4960 wide at 2 bits goes out as 9920 and 4960.
    const uint32_t bits = p->iIs2bit == 1 ? 2 : 1;
    struct Param {
        uint16_t code;
        uint32_t value;
        const char* item;
    };
    std::vector<Param> params = {{0x0003, p->paperSize, "PAPER_SIZE_PARAM"}};
    // The custom records come directly behind the paper size they belong to, ahead of the common
    // ones.
    if (custom) {
        params.push_back({0x001A, 0, "CUSTOM_PAPER_UNIT_PARAM"});
        params.push_back({0x0018, p->userPhyPgW, "CUSTOM_WIDTH_PARAM"});
        params.push_back({0x0019, p->userPhyPgH, "CUSTOM_HEIGHT_PARAM"});
    }
    params.push_back({0x0004, p->copies, "COPIES_PARAM"});
    params.push_back({0x0005, p->tray, "INPUT_TRAY_PARAM"});
    params.push_back({0x0006, p->mediaType, "MEDIA_TYPE_PARAM"});
    params.push_back({0x0007, 1, "CHANNEL_NUM_PARAM"});
    params.push_back({0x0008, p->resolutionX, "H_RESOLUTION_PARAM"});
    params.push_back({0x0009, p->resolutionY, "V_RESOLUTION_PARAM"});
    params.push_back({0x0016, 0, "RET_PARAM"});
    params.push_back({0x000C, static_cast<uint32_t>(p->userPrntAreaW) * bits, "IMG_WIDTH_PARAM"});
    params.push_back({0x000D, p->userPrntAreaH, "IMG_HEIGHT_PARAM"});
    params.push_back({0x0010, bits, "VIDEO_DEPTH_PARAM"});
    params.push_back({0x0011, p->userPrntAreaW, "VIDEO_WIDTH_PARAM"});
    params.push_back({0x0012, p->userPrntAreaH, "VIDEO_HEIGHT_PARAM"});
    params.push_back({0x00FF, p->densityLevel, "DENSITY_PARAM"});
    // Each record is sent on its own, and the item name tells which one failed. The records before
    // it have already been handed over by then.
    for (const Param& param : params) {
        GdiCommand rec;
        SetCmdParam(&rec, param.code, 1, param.value);
        if (!send_cmd(rec, 1)) return fail(fn, param.item);
    }
    return 1;
}

int start_page_cz(GDI_START_PAGE_PARAM* p, int platform) {
    const char* fn = "Prnt_StartPage";
    // Coverage is counted per page, so the total of the page before must be cleared here.
    gImageCoverage = 0;
    if (!Insert00()) return 0;
    GdiCommand cmd;
    GetPageSpecCmd(p, &cmd, platform);
    if (!send_cmd(cmd, 1)) return fail(fn, "cmdPageSpec");
    if (!Insert00()) return 0;
    GdiCommand custom;
    // The custom paper command is built for every page; the branches below decide whether it is
    // sent.
    GetCustomPaperCmd(p, &custom, platform);
    // In the qe group the custom paper command goes out only for a custom size, which is paperSize
    // 0 on platform Z but 255 on platform C. Outside the group it is sent with every page.
    if (is_qe_group()) {
        if (platform == PLATFORM_Z) {
            if (p->paperSize == 0 && !send_cmd(custom, 1)) return fail(fn, "cmdCustomPaper");
            // The zeros are sent with or without the custom command, so a standard size gets two
            // Insert00 calls in a row.
            if (!Insert00()) return 0;
        } else {
            if (p->paperSize == 255) {
                if (!send_cmd(custom, 1)) return fail(fn, "cmdCustomPaper");
                if (!Insert00()) return 0;
            } else if (!Insert00()) {
                return 0;
            }
            // On platform C hostUseCmd follows the paper commands in both groups; platform Z does
            // not get it.
            if (!send_bytes(hostUseCmd, sizeof hostUseCmd, 1)) return fail(fn, "hostUseCmd");
            if (!Insert00()) return 0;
        }
        return 1;
    }
    if (!send_cmd(custom, 1)) return fail(fn, "cmdCustomPaper");
    if (!Insert00()) return 0;
    if (platform == PLATFORM_C) {
        if (!send_bytes(hostUseCmd, sizeof hostUseCmd, 1)) return fail(fn, "hostUseCmd");
        if (!Insert00()) return 0;
    }
    return 1;
}

}  // namespace

int Prnt_StartPage(GDI_START_PAGE_PARAM* p, int platform) {
    if (!valid_platform(platform) || !p) return 0;
    g_ismiddlepage = 1;
    return platform == PLATFORM_M ? start_page_m(p) : start_page_cz(p, platform);
}

void jbig_data_out(unsigned char* buffer, size_t len, void* /*ctx*/) {
    // Once a piece has been lost, later ones are dropped too, since data with a gap in it is
    // useless. Without a target vector the data is ignored.
    if (!gpCompImgData || gJbigOutOfMemory) return;
    // The exception is caught here so that it does not travel through the coder that called back;
    // code_image reads the flag afterwards.
    try {
        // The insert position is the running length, which equals the end of the vector because
        // code_image clears both together. Resetting only one of them would put the data in the
        // wrong place or outside the vector.
        gpCompImgData->insert(gpCompImgData->begin() + static_cast<std::ptrdiff_t>(gJbigCompressDataLen),
                              buffer, buffer + len);
        gJbigCompressDataLen += len;
    } catch (const std::bad_alloc&) {
        gJbigOutOfMemory = true;
    }
}

namespace {

// The image checksum: the sum of the coded bytes and of the nine bytes of
// UEL_CMD_C.
void set_checksum(const std::vector<uint8_t>& coded) {
    // Overflow of the sum does no harm: unsigned arithmetic wraps at a multiple of 256, so the low
    // byte kept below stays right. For coded bytes 0x10 and 0x20 the sum is 670 + 48 = 718, and
    // 718 & 0xFF gives 206.
    unsigned sum = 670;
    for (uint8_t b : coded) sum += b;
    gImageChecksum = sum & 0xFF;
}

// Codes one image into `coded` (replacing its contents); false when it failed.
bool code_image(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                std::vector<uint8_t>* coded) {
    // The callback finds its target through globals, so only one image can be coded this way at a
    // time. The bands of platform Z use append_band_data instead, which gets its target through
    // ctx and can run on several workers.
    coded->clear();
    gpCompImgData = coded;
    gJbigCompressDataLen = 0;
    gJbigOutOfMemory = false;
    const bool ok = kovrel_compress(width, height, l0, data, stdout, jbig_data_out);
    // Cleared on success and failure alike, so that no pointer to the caller's vector is left
    // behind.
    gpCompImgData = nullptr;
    // The coder may report success although the callback lost data, so both are checked. The
    // checksum changes only for a complete image.
    if (!ok || gJbigOutOfMemory) return false;
    set_checksum(*coded);
    return true;
}

// One band's coded data, filled by the coder's callback.
struct CodedBand {
    std::vector<uint8_t> data;
    // Kept per band, so that a lack of memory in one worker does not touch the bands of the
    // others.
    bool outOfMemory = false;
    // Written by the worker as its last step and read in finish() after the wait.
    bool ok = false;
};

void append_band_data(unsigned char* buffer, size_t len, void* ctx) {
    CodedBand* band = static_cast<CodedBand*>(ctx);
    if (band->outOfMemory) return;
    try {
        // The coder delivers a band in pieces, which are appended in the order they arrive.
        band->data.insert(band->data.end(), buffer, buffer + len);
    } catch (const std::bad_alloc&) {
        band->outOfMemory = true;
    }
}

// Platform Z's bands of one page image (256 lines each, one stripe per
// band), coded apart from each other on the page workers, each into a
// buffer of its own that is kept for the next pages.
class BandCoder {
public:
    // The image is cut at multiples of this number, and the first line given in each band command
    // is derived from it too. Only the last band may be shorter.
    static constexpr uint32_t kBandLines = 256;

    bool matches(const unsigned char* image, uint32_t width, uint32_t height) const {
        // Compares the address and the size, not the content. New pixels written to the same
        // memory would still match, so an image must be dropped or started again before its buffer
        // is reused.
        return m_image == image && m_width == width && m_height == height;
    }

    // A new image; the bands of an earlier one still being coded end first.
    void start(const unsigned char* image, uint32_t width, uint32_t height) {
        // Running tasks read the members below and hold references into m_bands, which the resize
        // may move, so the wait must come first.
        m_group.wait();
        m_image = image;
        m_width = width;
        m_height = height;
        // Rounds up, so a rest of fewer than 256 lines gets a band too: 7016 lines give (7016 +
        // 255) / 256 = 28 bands.
        m_count = (height + kBandLines - 1) / kBandLines;
        m_posted = 0;
        // The list only grows, and clear() keeps the memory of each buffer. It may therefore hold
        // more entries than the image has bands; m_count is the limit to use.
        if (m_bands.size() < m_count) m_bands.resize(m_count);
        for (size_t i = 0; i < m_count; ++i) {
            m_bands[i].data.clear();
            m_bands[i].ok = false;
            m_bands[i].outOfMemory = false;
        }
    }

    // The image's first `lines` lines are final: its bands that lie within
    // them go to the workers.
    void lines_ready(uint32_t lines) {
        // Rounds down, because a band with lines still to come must not be coded. At full height
        // the short last band counts as well: of 7016 lines, 600 ready lines give 2 bands and 7016
        // give all 28.
        const size_t complete = lines >= m_height ? m_count : lines / kBandLines;
        // m_posted continues where the last call stopped, so no band is posted twice and a smaller
        // line count does nothing. It moves on only after post has returned, so a band whose
        // posting threw is tried again by finish().
        for (; m_posted < complete; ++m_posted) {
            // The task needs its own copy of the index, since m_posted moves on while it runs.
            const size_t i = m_posted;
            m_group.post([this, i] {
                CodedBand& band = m_bands[i];
                const uint32_t bandLines = band_lines(i);
                // A line takes m_width / 8 bytes, which is why the width must be a multiple of 8.
                // At 4960 bits that is 620 bytes, and band 2 starts at 2 * 256 * 620 = 317440.
                // Passing the band's height as the stripe height as well makes it a single stripe.
                band.ok = kovrel_compress(m_width, bandLines, bandLines, m_image + i * kBandLines * (m_width / 8),
                                          &band, append_band_data) &&
                          !band.outOfMemory;
            });
        }
    }

    // Codes the bands not handed over yet and waits for all of them; false
    // when one could not be coded.
    bool finish() {
        // If posting runs out of memory, the bands already posted are still reading the image.
        // They are waited for before the exception goes on to a caller that may release it.
        try {
            lines_ready(m_height);
        } catch (const std::bad_alloc&) {
            m_group.wait();
            throw;
        }
        // The ok flags are written by the workers, so they must not be read before this wait.
        m_group.wait();
        for (size_t i = 0; i < m_count; ++i)
            if (!m_bands[i].ok) return false;
        return true;
    }

    // Waits for coding in progress and forgets the image.
    void drop() {
        // After the wait no task uses the image, and its owner may free it. The band buffers stay
        // allocated for the next page.
        m_group.wait();
        m_image = nullptr;
        m_width = m_height = 0;
        m_count = m_posted = 0;
    }

    size_t count() const { return m_count; }
    uint32_t band_lines(size_t i) const {
        // Gives 256, or the rest for the last band: of 7016 lines, band 27 has 7016 - 6912 = 104.
        // The index must be below count(), otherwise the subtraction wraps around.
        return static_cast<uint32_t>(std::min<uint64_t>(kBandLines, m_height - i * kBandLines));
    }
    // Valid only after finish(), as a worker may still be appending before that.
    const std::vector<uint8_t>& data(size_t i) const { return m_bands[i].data; }

private:
    WorkGroup m_group;
    // Not owned. The lines reported as ready must stay unchanged until finish() or drop() has
    // returned.
    const unsigned char* m_image = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    size_t m_count = 0;
    // Bands below this index have been handed to the workers; the others still wait for their
    // lines.
    size_t m_posted = 0;
    std::vector<CodedBand> m_bands;
};

// One coder serves the whole process, so only one page image can be in progress at a time.
BandCoder& page_bands() {
    static BandCoder* bands = new BandCoder;  // lives as long as the workers
    return *bands;
}

}  // namespace

void BeginPageBands(const unsigned char* image, uint32_t widthBits, uint32_t height) {
    // Bands are addressed in whole bytes per line, so other widths are not started early. The call
    // then changes nothing, and OutputJbigkitCompression decides what to do with the image.
    if (!image || widthBits == 0 || widthBits % 8 != 0) return;
    page_bands().start(image, widthBits, height);
}

void PageLinesReady(uint32_t lines) {
    try {
        // Without a started image the height and band count are 0, and nothing is posted.
        page_bands().lines_ready(lines);
    } catch (const std::bad_alloc&) {
        // The band is coded when the page is sent.
    }
}

void DropPageBands() { page_bands().drop(); }

long OutputJbigkitCompression(GDI_SEND_PAGE_PARAM* p, JBIG_BIH* bih, std::vector<uint8_t>* outbuf,
                              int platform) {
    if (!p || !bih || !outbuf || !p->sendImgBuf || !valid_platform(platform)) return -1;
    const uint64_t width = bih->ParamImgWidth;
    const uint64_t height = bih->ParamImgHeight;
    // The width is in bits and must fill whole bytes. The upper limits keep the casts to uint32_t
    // below from cutting the values off.
    if (width == 0 || width % 8 != 0 || width > UINT32_MAX || height > UINT32_MAX) return -1;
    try {
        outbuf->clear();
        if (platform != PLATFORM_Z) {
            // A stripe height of 0 is raised to 1 so that the coder gets a usable value.
            const uint32_t l0 = bih->ParamL0 ? static_cast<uint32_t>(bih->ParamL0) : 1;
            if (!code_image(static_cast<uint32_t>(width), static_cast<uint32_t>(height), l0, p->sendImgBuf,
                            outbuf))
                return -1;
            return static_cast<long>(outbuf->size());
        }
        // The band header wants pixels, while the coder works on bits. In the qe group a line of
        // 9920 bits at Color_bit 2 is announced as 4960 pixels.
        const uint32_t widthPixels = static_cast<uint32_t>(is_qe_group() && Color_bit > 0 ? width / Color_bit : width);
        // The bands, coded while the page was made or now, put together in
        // order.
        BandCoder& bands = page_bands();
        // Bands prepared while the page was made are used only for this very image. Otherwise
        // coding starts from the first line here, with the same result but without the time
        // gained.
        if (!bands.matches(p->sendImgBuf, static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
            bands.start(p->sendImgBuf, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        const bool ok = bands.finish();
        if (!ok) {
            bands.drop();
            return -1;
        }
        for (size_t i = 0; i < bands.count(); ++i) {
            const std::vector<uint8_t>& band = bands.data(i);
            const uint32_t lines = bands.band_lines(i);
            // The caller's header describes the current band during the loop. Its height is put
            // back at the end, while ParamL0 keeps the line count of the last band.
            bih->ParamImgHeight = lines;
            bih->ParamL0 = lines;
            uint8_t command[kBandCommandSize] = {};
            jbig_band_header(command, widthPixels, lines);
            jbig_band_info(command, static_cast<uint32_t>(band.size()),
                           static_cast<uint32_t>(i * BandCoder::kBandLines));
            outbuf->insert(outbuf->end(), command, command + kBandCommandSize);
            outbuf->insert(outbuf->end(), band.begin(), band.end());
        }
        // The checksum is that of the last coded image.
        if (bands.count() > 0) set_checksum(bands.data(bands.count() - 1));
        // Only now, with the data copied and the checksum taken, may the coder forget the image.
        bands.drop();
        bih->ParamImgHeight = height;
        return static_cast<long>(outbuf->size());
    } catch (const std::bad_alloc&) {
        // Workers may still be reading the page, so they are waited for before the caller gets
        // control of its buffer again.
        page_bands().drop();
        return -1;
    }
}

namespace {

// The raster image command of platforms C and Z, then the coded page.
int send_raster_image(GDI_SEND_PAGE_PARAM* p, const std::vector<uint8_t>& coded) {
    // p->cmpImgBytes must be set before this call, as the command is built from p. Platform C puts
    // the coded size there and platform Z 0.
    GdiCommand cmd;
    GetRasterImageCmd(p, &cmd);
    if (!send_cmd(cmd, 1)) {
        prepend_error("Prnt_SendPage() :: send cmdRasterImage Fail .  \n");
        return 0;
    }
    if (!send_bytes(coded.data(), coded.size(), 1)) {
        prepend_error("Prnt_SendPage() :: Send compressed data and cmd fail.  \n");
        return 0;
    }
    return 1;
}

}  // namespace

int Prnt_SendPage(GDI_SEND_PAGE_PARAM* p, int platform, int BlankPage) {
    if (!valid_platform(platform) || !p) return 0;
    g_ismiddlepage = 1;
    const bool qe = is_qe_group();
    JBIG_BIH bih;
    bih.ParamImgHeight = p->whlImgH;
    // In the qe group whlImgW counts pixels and becomes bits here. The cast comes before the
    // multiplication, so a wide page cannot overflow 32 bits.
    bih.ParamImgWidth = qe ? static_cast<uint64_t>(p->whlImgW) * Color_bit : p->whlImgW;
    if (platform == PLATFORM_C) {
        // The whole raster height is one stripe on platform C. Platform M keeps the 256 lines set
        // below, and platform Z replaces the value band by band.
        bih.ParamL0 = p->rasImgH;
        bih.ParamMx = 8;
        bih.ParamOrder = 0;
        bih.ParamOption = 8;
    } else {
        bih.ParamL0 = 256;
        bih.ParamOrder = 3;
        bih.ParamOption = platform == PLATFORM_Z ? 0x58 : 0x5C;
    }

    // The output buffer is kept from page to page: pages of one size need
    // no new memory.
    static std::vector<uint8_t>& outbuf = *new std::vector<uint8_t>;
    try {
        outbuf.clear();
        // Room for twice the raw page, not a limit, as the vector can still grow. A page of 4960
        // by 7016 at Color_bit 2 reserves 4349920 * 2 * 2 = 17399680 bytes.
        outbuf.reserve(static_cast<size_t>(p->whlImgW) * p->whlImgH / 8 * Color_bit * 2);
    } catch (const std::bad_alloc&) {
        prepend_error("Prnt_SendPage() :: malloc Fail .  \n");
        return 0;
    }
    const long coded = OutputJbigkitCompression(p, &bih, &outbuf, platform);
    if (coded < 0) {
        prepend_error("Prnt_SendPage() :: JBIG compression Fail .  \n");
        return 0;
    }
    GdiCommand cmd;
    if (platform == PLATFORM_C) {
        p->cmpImgBytes = static_cast<int32_t>(coded);
        return send_raster_image(p, outbuf);
    }
    if (platform == PLATFORM_Z) {
        // The sizes stand in the band commands inside the data here, so the page command carries
        // no total.
        p->cmpImgBytes = 0;
        // Platform Z sends the coverage ahead of the image; platform C sends it in Prnt_EndPage.
        GetCoverageCmd_Z(&cmd, BlankPage);
        if (!send_cmd(cmd, 1)) {
            prepend_error("Prnt_EndPage() :: send cmdCoverage Fail 0 ==  \n");
            return 0;
        }
        if (!Insert00()) return 0;
        return send_raster_image(p, outbuf);
    }
    // Platform M: parameters, the data in pieces of at most 64 KiB, the end.
    p->cmpImgBytes = static_cast<int32_t>(coded);
    SetJBIGCmdAndParam(&cmd, &bih, qe ? 1 : 0, Color_bit);
    if (!send_cmd(cmd, 1)) {
        prepend_error("Prnt_SendPage() :: send JBIG_PARAM_CMD Fail 0 ==  \n");
        return 0;
    }
    if (!send_jbig_data_m(outbuf.data(), outbuf.size())) return 0;
    SetCmdType(&cmd, kMHeaderSize, M_JBIG_END, 0, 0);
    if (!send_cmd(cmd, 1)) {
        prepend_error("Prnt_SendPage() :: send JBIG_END_CMD Fail 0 ==  \n");
        return 0;
    }
    return 1;
}

int send_jbig_data_m(const uint8_t* data, size_t size) {
    GdiCommand cmd;
    // 150000 bytes go out as pieces of 65536, 65536 and 18928. Empty data sends no record and
    // counts as success.
    for (size_t at = 0; at < size; at += kMMaxDataPiece) {
        const size_t piece = std::min<size_t>(kMMaxDataPiece, size - at);
        // The length in the record covers its header and the piece that follows, so the two sends
        // below must stay together and in this order.
        SetCmdType(&cmd, static_cast<uint32_t>(kMHeaderSize + piece), M_JBIG_DATA, 0, 0);
        if (!send_cmd(cmd, 1)) {
            prepend_error("Prnt_SendPage() :: send JBIG_DATA_CMD Fail 0 ==  \n");
            return 0;
        }
        if (!send_bytes(data + at, piece, 1)) {
            prepend_error("Prnt_SendPage() :: Send compressed data and cmd fail.  \n");
            return 0;
        }
    }
    return 1;
}

int SendMachineDuplexCmd(int pageNum, int bEndDoc) {
    const bool odd = pageNum % 2 != 0;
    // With bEndDoc set, page 3 sends the command and page 4 returns 1 without output; with bEndDoc
    // 0 it is the other way round. Callers cannot tell from the result whether anything was sent.
    if ((bEndDoc && !odd) || (!bEndDoc && odd)) return 1;
    if (!Insert00()) return 0;
    if (!send_bytes(machineDuplexCmd, sizeof machineDuplexCmd, 1))
        return fail("SendMachineDuplexCmd", "machineDuplexCmd");
    return 1;
}

int SendManualDuplexCmd(int platform) {
    if (!valid_platform(platform)) return 0;
    g_ismiddlepage = 1;
    if (platform == PLATFORM_M) {
        GdiCommand cmd;
        SetCmdType(&cmd, kMHeaderSize, M_MANUAL_DUPLEX, 0, 0);
        if (!send_cmd(cmd, 0)) return fail("SendManualDuplexCmd", "MANUAL_DUPLEX_CMD");
        return 1;
    }
    const uint8_t* cmd = platform == PLATFORM_Z ? manualDuplexCmd_Z : manualDuplexCmd_C;
    // Both command arrays are sent with a fixed length of 4, since the pointer no longer knows
    // their size.
    if (!send_bytes(cmd, 4, 0)) return fail("Prnt_EndPage", "manualDuplexCmd");
    return 1;
}

int Prnt_EndPage(GDI_END_PAGE_PARAM* p, int platform) {
    if (!valid_platform(platform) || !p) return 0;
    g_ismiddlepage = 1;
    const char* fn = "Prnt_EndPage";
    GdiCommand cmd;
    if (platform == PLATFORM_M) {
        SetCmdType(&cmd, kMHeaderSize, M_END_PAGE, 0, 0);
        if (!send_cmd(cmd, 1)) return fail(fn, "END_PAGE_CMD");
        return 1;
    }
    if (platform == PLATFORM_C) {
        // This sequence ends the coded data of the page, and its bytes are included in the sum
        // that set_checksum makes. It must therefore be sent before the checksum command.
        if (!send_str(UEL_CMD_C, 1)) return fail(fn, "UEL_CMD_C");
        if (!Insert00()) return 0;
        // gImageChecksum holds the value of the last coded image only, so each page must be ended
        // before the next one is coded.
        GetImageDataChenksumCmd(&cmd);
        if (!send_cmd(cmd, 1)) return fail(fn, "cmdImageDataChenksum");
        if (!Insert00()) return 0;
        GetCoverageCmd_C(p, &cmd);
        if (!send_cmd(cmd, 1)) return fail(fn, "cmdCoverage");
        if (!Insert00()) return 0;
        if (!send_bytes(formFeedCmd, sizeof formFeedCmd, 1)) return fail(fn, "formFeedCmd");
        // The command follows the front of every sheet (odd pages).
        if (p->bMachDup == 1 && !SendMachineDuplexCmd(p->page, 1)) {
            prepend_error("Prnt_EndPage() :: MachineDuplexCmd Fail .\n");
            return 0;
        }
        return 1;
    }
    // Platform Z has nothing left but the form feed, as its coverage went out with the image.
    if (!Insert00()) return 0;
    if (!send_bytes(formFeedCmd, sizeof formFeedCmd, 1)) return fail(fn, "formFeedCmd");
    return 1;
}

int Prnt_EndDoc(GDI_END_DOC_PARAM* p, int platform) {
    if (!valid_platform(platform) || !p) return 0;
    g_ismiddlepage = 1;
    const char* fn = "Prnt_EndDoc";
    if (platform == PLATFORM_M) {
        GdiCommand cmd;
        SetCmdType(&cmd, kMHeaderSize, M_END_DOC, 0, 0);
        if (!send_cmd(cmd, 0)) return fail(fn, "END_DOC_CMD");
        if (!send_str(UEL_CMD, 0)) return fail(fn, "UEL_CMD_C");
        return 1;
    }
    // Only platform C sends the duplex command and the status query; the reset and end-of-job text
    // below are shared with platform Z.
    if (platform == PLATFORM_C) {
        if (p->bMachDup == 1 && !SendMachineDuplexCmd(p->page, 1)) {
            prepend_error("Prnt_EndDoc() :: MachineDuplexCmd Fail .\n");
            return 0;
        }
        if (!Insert00()) return 0;
        if (!send_bytes(queryStatusCmd, sizeof queryStatusCmd, 0)) return fail(fn, "queryStatusCmd");
        if (!Insert00()) return 0;
    }
    if (!send_bytes(resetCmd, sizeof resetCmd, 0)) return fail(fn, "resetCmd");
    if (!send_str(is_qe_group() ? endOfJobCmd4796 : endOfJobCmd, 0)) return fail(fn, "endOfJobCmd");
    return 1;
}

void EditMediaSourceFd(int fd, uint16_t mediasource) {
    uint8_t bytes[1024];
    ssize_t n;
    do {
        // Reads at offset 0 without moving the file position, so the caller can go on using fd. An
        // interrupted call is repeated.
        n = pread(fd, bytes, sizeof bytes, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    // The page specification command: 0B 12 12, tray at +7, checksum at +17.
    for (ssize_t p = 0; p + 2 < n; ++p) {
        if (bytes[p] != 0x0B || bytes[p + 1] != 0x12 || bytes[p + 2] != 0x12) continue;
        if (p + 17 >= n) return;  // the command is cut off: leave the spool alone
        // Only the low byte fits: a mediasource of 0x0104 stores 0x04.
        bytes[p + 7] = static_cast<uint8_t>(mediasource & 0xFF);
        bytes[p + 17] = 0;
        // The sum is taken over the bytes +0 to +16, which include the tray, so the new tray value
        // must be in place first.
        bytes[p + 17] = CalcChecksum(bytes + p, 17);
        ssize_t w;
        do {
            // Writes back the same number of bytes that were read, so the file keeps its length
            // and only the tray and checksum bytes can differ.
            w = pwrite(fd, bytes, static_cast<size_t>(n), 0);
        } while (w < 0 && errno == EINTR);
        return;
    }
}

void EditMediaSource(const char* filename, uint16_t mediasource) {
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the file behind a link
    // is never edited. O_CLOEXEC keeps the descriptor out of programs the filter starts.
    const int fd = filename ? open(filename, O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        fprintf(stderr, "Failed to open file=%s \n", filename ? filename : "");
        return;
    }
    EditMediaSourceFd(fd, mediasource);
    close(fd);
}

void WriteRasterdataToStdout(const char* inputfile) {
    const int fd = inputfile ? open(inputfile, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        fputs("Uable open temp file error ! \n", stderr);
        return;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the copy here, and the caller gets no sign of
        // which it was.
        if (n <= 0) break;
        // Sent with bCache 0, like the manual-duplex command. A failed send ends the copy, as the
        // rest would be useless with a piece missing.
        if (!SendDataToFile(buffer, static_cast<int>(n), 0)) break;
    }
    close(fd);
}
