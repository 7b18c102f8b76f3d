// The raster filter's job flow: CUPS raster (or PDF) in, command stream out.
#include "job_flow.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "cms_library.h"
#include "common/ProgramPaths.h"
#include "cups_binding.h"
#include "cups_util/child_process.h"
#include "cups_util/temp_file.h"
#include "filter_options.h"
#include "gdi_paths.h"
#include "gdi_print.h"
#include "gdi_state.h"
#include "halftone.h"
#include "output_writer.h"
#include "page_memory.h"
#include "paper_table.h"
#include "raster_helpers.h"

namespace {

// Whether the keep-alive may write (false for the QE group); read by the
// signal handler, so kept as a plain flag.
volatile sig_atomic_t g_keepAliveAllowed = 1;
// The running PDF converter (0 when none), ended by the cancel handler.
volatile sig_atomic_t g_converterPid = 0;
// The descriptor the raster is read from (-1 when none), ended by the
// cancel handler.
volatile sig_atomic_t g_inputFd = -1;

// Makes a descriptor read as an immediate end of input: a cancelled job
// waits for no more raster, even when the program before it neither writes
// nor closes (libcups repeats a read that the signal interrupted, and now
// finds the end). Safe in a signal handler.
void end_input(int fd) {
    const int saved = errno;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    errno = saved;
}

// Largest page side the commands can describe (16-bit fields).
constexpr uint32_t kMaxPageSide = 65535;
// Largest raster line accepted (bytes).
constexpr uint32_t kMaxRasterLine = 1u << 20;
// Size asked for the pipe from the PDF converter (bytes).
constexpr int kConverterPipeBytes = 1 << 20;

// Writes the error chain to standard error, always ending with a line end
// so that the next message starts a line of its own.
void write_chain() {
    fputs(prntLastError.c_str(), stderr);
    if (!prntLastError.empty() && prntLastError.back() != '\n') fputc('\n', stderr);
}

// Waits the given seconds (not at all under tests), stopping on cancel.
void wait_seconds(unsigned seconds) {
    if (getenv(kNoWaitEnv)) return;
    struct timespec left = {static_cast<time_t>(seconds), 0};
    while (!Canceled && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool contains_nocase(const char* text, const char* word) { return text && strcasestr(text, word); }

// Replays a spool file from its start `times` times, in blocks of `block`
// bytes, not spooled. False when a write failed.
bool replay_spool(int fd, int times, size_t block) {
    std::vector<char> buffer(block);
    for (int copy = 0; copy < times && !Canceled; ++copy) {
        if (lseek(fd, 0, SEEK_SET) < 0) return false;
        for (;;) {
            if (Canceled) break;
            const ssize_t n = read(fd, buffer.data(), block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            if (!SendDataToFile(buffer.data(), static_cast<int>(n), 0)) return false;
        }
    }
    return true;
}

// Sends `size` bytes of a spool from `offset`, not spooled.
bool replay_range(int fd, int64_t offset, int64_t size) {
    std::vector<char> buffer(4096);
    while (size > 0 && !Canceled) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>(buffer.size())));
        const ssize_t n = pread(fd, buffer.data(), want, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!SendDataToFile(buffer.data(), static_cast<int>(n), 0)) return false;
        offset += n;
        size -= n;
    }
    return true;
}

// A command field from a computed size, held to the field's range: job
// options and page headers can give any number (even NaN), and converting
// one out of range would be undefined.
template <typename T>
T to_field(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// Removes a folder of the job's own with the files in it; empties the name.
void remove_folder(std::string* folder) {
    if (folder->empty()) return;
    if (DIR* d = opendir(folder->c_str())) {
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(folder->c_str());
    folder->clear();
}

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// The page buffers: a raster line, the gray page and the printer page. They
// are kept from page to page so that pages of one size reuse the memory.
struct PageBuffers {
    std::vector<unsigned char> line;
    PageMemory gray;
    PageMemory out;
};

// Everything the flow keeps for one job.
struct Job {
    char** argv = nullptr;
    const char* options = "";  // argv[5]
    bool isPdf = false;
    std::string stdinCopy;     // the filter's own copy of a PDF on standard input
    std::string inputName;
    int inputFd = -1;
    RasterConverter converter;  // gstoraster writing a PDF job's raster into inputFd
    bool rasterRead = false;   // the raster was read to its end
    ppd_file_t* ppd = nullptr;
    cups_raster_t* ras = nullptr;
    const PAPER_SIZE_INFO* paperTable = nullptr;
    int platform = PLATFORM_NONE;
    std::string osInfo;

    int iCopies = 1;
    int b2Bit = 0;
    int mDuplexType = 0;
    float customwidth = 595;
    float customheight = 842;
    bool customflag = false;
    std::string mduplexText;

    cups_page_header2_t header{};
    GDI_START_DOC_PARAM startDoc;
    GDI_START_PAGE_PARAM startPage;
    bool failed = false;       // a step failed: the job does not report success
    std::string failure;       // first failure text for the final ERROR line
    bool pageBufferFailure = false;
    PageBuffers buffers;
};

void mark_failed(Job& job, const char* what) {
    if (!job.failed) job.failure = what;
    job.failed = true;
}

// A step failed: its text goes in front of the chain, the chain to stderr.
void step_failed(Job& job, const char* text) {
    prepend_error(text);
    write_chain();
    mark_failed(job, "Unable to write the print job for the printer.");
}

std::string localized_reason(ppd_file_t* ppd, const char* reason) {
    char text[1024] = "";
    if (!ppd || !pfppdLocalizeIPPReason(ppd, reason, nullptr, text, sizeof text)) return std::string();
    return text;
}

void stop_keep_alive() {
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

void start_keep_alive() {
    struct sigaction sa = {};
    sa.sa_handler = SendDummyCommand;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval every = {};
    every.it_interval.tv_sec = kKeepAliveSeconds;
    every.it_value.tv_sec = kKeepAliveSeconds;
    setitimer(ITIMER_REAL, &every, nullptr);
}

// Job start record and spools, once after the first page header.
bool first_page_setup(Job& job) {
    const cups_page_header2_t& h = job.header;
    job.iCopies = static_cast<int>(h.NumCopies);
    if (job.platform == PLATFORM_C || job.platform == PLATFORM_Z) start_keep_alive();

    GDI_START_DOC_PARAM& d = job.startDoc;
    d = GDI_START_DOC_PARAM();
    d.jobID = atoi(job.argv[1]);
    std::memcpy(d.jobName, job.argv[3], std::min(sizeof d.jobName, std::strlen(job.argv[3])));
    d.bookletEnable = func_value(Booklet);
    d.densityLevel = static_cast<uint8_t>(func_value(TONERMODE) == 1 ? 0 : func_value(DENSITY));
    d.FineMode = func_value(FINEMODE) == 1 ? 1 : 0;
    if (job.platform == PLATFORM_Z) {
        if (iSupportManDuplex == 1 && func_value(MANUALDUPLEX) == 1) {
            d.DuplexMode = 0;
            d.saveMode = 0x10;
        } else if (func_value(AUTODUPLEX) == 0 && func_value(MANUALDUPLEX) != 1) {
            d.DuplexMode = 0;
            d.saveMode = 0x10;
        } else {
            d.DuplexMode = 0x20;
            d.saveMode = 0x10;
        }
    } else {
        d.DuplexMode = (func_value(AUTODUPLEX) != 0 || func_value(MANUALDUPLEX) == 1) ? 0x20 : 0;
        d.saveMode = job.platform == PLATFORM_M ? 0 : 0x10;
    }

    g_ismiddlepage = 1;
    if (!Prnt_StartDoc(&d, job.platform, job.argv)) step_failed(job, "main() :: Start doc Fail ! \n");
    g_ismiddlepage = 0;

    if (func_value(COLLATE) == 1 && h.NumCopies > 1) {
        gCollateFile = kv_anonymous_temp_fd(pfcupsTempFd);
        if (gCollateFile < 0) {
            fputs("ERROR: Unable to create the collate spool file.\n", stderr);
            return false;
        }
    }
    if (func_value(MANUALDUPLEX) == 1) {
        gSendDataToDevice = 0;
        gManualDuplexOddFile = kv_anonymous_temp_fd(pfcupsTempFd);
        if (gManualDuplexOddFile < 0) {
            fprintf(stderr, "%s file open fail\n", "ManualDuplexOdd");
            return false;
        }
        gManualDuplexEvenFile = kv_anonymous_temp_fd(pfcupsTempFd);
        if (gManualDuplexEvenFile < 0) {
            fprintf(stderr, "%s file open fail\n", "ManualDuplexEven");
            return false;
        }
    }
    return true;
}

// A page's size in device pixels, its paper code and margins, its
// resolution fields and the width of its printer page.
struct PageGeometry {
    uint32_t width = 0, height = 0;
    uint32_t outWidth = 0;  // doubled for two bits per pixel
    uint16_t paperSize = 0;
    uint16_t marginX = 0, marginY = 0;
    uint16_t resX = 600, resY = 600;
};

// Page size in device pixels for a page without a table row; false when the
// size cannot be printed.
bool custom_geometry(const Job& job, PageGeometry* g) {
    const cups_page_header2_t& h = job.header;
    const float* m = job.ppd ? job.ppd->custom_margins : nullptr;  // left, bottom, right, top
    const double wPts = static_cast<double>(h.PageSize[0]) - (m ? m[0] + m[2] : 0);
    const double hPts = static_cast<double>(h.PageSize[1]) - (m ? m[1] + m[3] : 0);
    const double w = wPts / 72.0 * 600.0;
    const double hh = hPts / 72.0 * 600.0;
    if (!(w >= 1.0) || !(hh >= 1.0) || w > kMaxPageSide || hh > kMaxPageSide) return false;
    const uint32_t wi = static_cast<uint32_t>(w);
    const uint32_t hi = static_cast<uint32_t>(hh);
    const uint32_t hRound = (is_qe_group() && IsCustomRotate90) ? 32 : 8;
    g->width = (wi + 31) / 32 * 32;
    g->height = (hi + hRound - 1) / hRound * hRound;
    return true;
}

// Looks the page up in the paper table (a QE-group custom size takes the
// custom road and may turn the page). True when the page takes the custom
// road, else its row's size, paper code and margins are in *g.
bool table_geometry(Job& job, int num_options, cups_option_t* options, PageGeometry* g) {
    cups_page_header2_t& h = job.header;
    const bool qe = is_qe_group();
    isCutThePaper(&h, job.paperTable, num_options, options, job.ppd);
    const bool customName = strcasestr(h.cupsPageSizeName, "custom") != nullptr;
    if (qe && customName && contains_nocase(job.options, "PageSize=Custom")) {
        job.customflag = GetCustomSize(job.options, &job.customwidth, &job.customheight,
                                       job.osInfo.find("astra") != std::string::npos);
        const uint32_t size[2] = {h.PageSize[0], h.PageSize[1]};
        if (job.customheight < job.customwidth && h.PageSize[0] < h.PageSize[1] &&
            GetPaperArrayIndex(size, job.paperTable, nullptr) != -1)
            IsCustomRotate90 = 1;
        return true;
    }
    int row = -1;
    if (qe && customName && !contains_nocase(job.options, "PageSize=Custom") &&
        !contains_nocase(job.options, "document-name-supplied")) {
        std::string media;
        Getmediasizename(job.argv, &media);
        row = GetPaperArrayIndexbyPaperName(job.paperTable, media.c_str());
        snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", media.c_str());
    } else {
        const uint32_t size[2] = {h.PageSize[0], h.PageSize[1]};
        row = GetPaperArrayIndex(size, job.paperTable, nullptr);
    }
    if (row < 0) return true;
    const PAPER_SIZE_INFO& r = job.paperTable[row];
    g->width = static_cast<uint32_t>(r.fwPaperW);
    g->height = static_cast<uint32_t>(r.fwPaperH);
    g->paperSize = static_cast<uint16_t>(r.fwPaperNum);
    g->marginX = r.fwPaperMarginX;
    g->marginY = r.fwPaperMarginY;
    return false;
}

// Page geometry in device pixels, from the paper table or the custom size,
// at the page's resolution. False, with an "ERROR: " line, for a page the
// printer cannot print.
bool page_geometry(Job& job, int num_options, cups_option_t* options, PageGeometry* g) {
    const cups_page_header2_t& h = job.header;
    const int platform = job.platform;
    const bool qe = is_qe_group();
    g->paperSize = platform == PLATFORM_C ? 0xFF : 0;
    const bool useCustom = job.paperTable == nullptr || table_geometry(job, num_options, options, g);
    if (useCustom) {
        g->paperSize = platform == PLATFORM_C ? 0xFF : 0;
        g->marginX = g->marginY = 0;
        if (!custom_geometry(job, g)) {
            fprintf(stderr, "ERROR: Page size %u x %u points cannot be printed.\n", h.PageSize[0], h.PageSize[1]);
            mark_failed(job, "A page has a size the printer cannot print.");
            return false;
        }
    }

    if (platform == PLATFORM_C || qe) {
        if (h.HWResolution[0] == 1200) {
            g->width *= 2;
            g->resX = 1200;
        }
        if (h.HWResolution[1] == 1200) {
            g->height *= 2;
            g->resY = 1200;
        }
    }
    if (platform == PLATFORM_C || platform == PLATFORM_Z) {
        g->resX /= 10;
        g->resY /= 10;
    }
    g->outWidth = job.b2Bit ? g->width * 2 : g->width;
    if (g->width == 0 || g->height == 0 || g->outWidth > kMaxPageSide || g->height > kMaxPageSide) {
        fprintf(stderr, "ERROR: Page of %u x %u pixels cannot be printed.\n", g->width, g->height);
        mark_failed(job, "A page has a size the printer cannot print.");
        return false;
    }
    return true;
}

// Long-edge feed: the paper code the printer knows the turned paper by, and
// the physical and printable sizes exchanged.
void turn_for_long_edge(int platform, bool qe, GDI_START_PAGE_PARAM* sp) {
    if (platform == PLATFORM_Z) {
        if (sp->paperSize == 11) {
            sp->paperSize = 18;
        } else if (qe) {
            static const uint16_t kLongEdge[][2] = {{1, 36},  {5, 55},  {20, 61}, {21, 57}, {2, 60},
                                                    {24, 69}, {14, 70}, {15, 72}, {29, 71}};
            for (const auto& m : kLongEdge)
                if (sp->paperSize == m[0]) {
                    sp->paperSize = m[1];
                    break;
                }
        }
    } else if (platform == PLATFORM_M && sp->paperSize == 11) {
        sp->paperSize = 61;
    }
    SwapUSHORT(&sp->userPhyPgW, &sp->userPhyPgH);
    SwapUSHORT(&sp->userPrntAreaW, &sp->userPrntAreaH);
}

// The start page record of the page: tray, feed edge, sizes and margins.
void fill_start_page(Job& job, const PageGeometry& g) {
    const cups_page_header2_t& h = job.header;
    const int platform = job.platform;
    const bool qe = is_qe_group();
    GDI_START_PAGE_PARAM& sp = job.startPage;
    sp.paperSize = g.paperSize;
    sp.resolutionX = g.resX;
    sp.resolutionY = g.resY;
    sp.marginX = g.marginX;
    sp.marginY = g.marginY;
    sp.iIs2bit = static_cast<uint32_t>(job.b2Bit);
    sp.densityLevel = job.startDoc.densityLevel;
    sp.mediaType = static_cast<uint16_t>(h.cupsMediaType);
    sp.colorMode = 0;
    sp.marginUnit = 0;
    sp.copies = to_field<uint16_t>(func_value(COLLATE) == 1 ? 1 : h.NumCopies);
    sp.pageNum = to_field<uint16_t>(g_page);
    if (qe) {
        sp.tray = static_cast<uint16_t>(func_value(INPUTSLOT));
        sp.feedEdge = func_value(LONGEDGEFEED) == 1 ? 0x40 : 0;
    } else {
        if (h.cupsMediaType == 0 || h.cupsMediaType == 5 || (platform == PLATFORM_M && h.cupsMediaType == 1))
            sp.tray = static_cast<uint16_t>(func_value(INPUTSLOT));
        else
            sp.tray = 1;  // manual feed
        const bool a5 = (platform == PLATFORM_C && g.paperSize == 6) ||
                        ((platform == PLATFORM_Z || platform == PLATFORM_M) && g.paperSize == 11);
        sp.feedEdge = func_value(LONGEDGEFEED) == 1 && a5 ? 0x40 : 0;
    }
    const double dpiX = h.HWResolution[0] == 1200 && (platform == PLATFORM_C || qe) ? 1200 : 600;
    const double dpiY = h.HWResolution[1] == 1200 && (platform == PLATFORM_C || qe) ? 1200 : 600;
    if (qe && job.customflag) {
        sp.userPhyPgW = to_field<uint16_t>(std::round(job.customwidth) / 72.0 * dpiX);
        sp.userPhyPgH = to_field<uint16_t>(std::round(job.customheight) / 72.0 * dpiY);
    } else {
        sp.userPhyPgW = to_field<uint16_t>(h.PageSize[0] / 72.0 * dpiX);
        sp.userPhyPgH = to_field<uint16_t>(h.PageSize[1] / 72.0 * dpiY);
    }
    sp.userPrntAreaW = static_cast<uint16_t>(g.width);
    sp.userPrntAreaH = static_cast<uint16_t>(g.height);
    if (func_value(LONGEDGEFEED) == 1) turn_for_long_edge(platform, qe, &sp);
    if (qe && IsCustomRotate90) SwapUSHORT(&sp.userPrntAreaW, &sp.userPrntAreaH);
}

// Turns of the page: by 180 degrees for the backs of duplex sheets (or for
// the fronts under ImageRotation), by 90 for long-edge feed.
struct PageTurns {
    bool backSide = false;
    bool rotate180 = false;
    bool rotate90 = false;
};

PageTurns page_turns(const Job& job) {
    const GDI_START_PAGE_PARAM& sp = job.startPage;
    const bool qe = is_qe_group();
    const int autoDuplex = func_value(AUTODUPLEX);
    PageTurns t;
    if (g_page % 2 == 0) {
        if (autoDuplex == 1 && sp.feedEdge == 0) t.backSide = true;
        if (autoDuplex == 2 && sp.feedEdge == 0x40) t.backSide = true;
        if (func_value(MANUALDUPLEX) == 1 && job.platform == PLATFORM_Z) {
            if (qe && job.mDuplexType == 1) t.backSide = true;
            if (!qe && job.mDuplexType == 1 && sp.feedEdge == 0x40) t.backSide = true;
            if (!qe && job.mDuplexType == 0 && sp.feedEdge == 0) t.backSide = true;
        }
    }
    t.rotate180 = t.backSide != (func_value(IMAGEROTATION) == 1);
    t.rotate90 = sp.feedEdge == 0x40 || (qe && IsCustomRotate90);
    return t;
}

// How one page is halftoned: line by line as its raster lines come, or as a
// whole gray page (turned pages, the colour library).
struct PageWork {
    LineHalftone lines;
    bool lineByLine = false;
    bool cms = false;
    int negative = 0;
    bool bandsEarly = false;  // platform Z codes bands as their lines are done
};

// Page buffers, kept from page to page so that pages of one size reuse the
// memory. A page that is not turned is halftoned line by line as its raster
// lines come (the colour library takes a whole gray page): it needs no gray
// page, and on platform Z its bands are coded as soon as their lines are
// done. False, with the error chain written, when the memory is missing.
bool prepare_buffers(Job& job, const PageGeometry& g, const PageTurns& turns, PageWork* work) {
    const cups_page_header2_t& h = job.header;
    const bool qe = is_qe_group();
    PageBuffers& buf = job.buffers;
    work->cms = qe && IsUseCMSLib;
    work->negative = func_value(NEGATIVEPRINT);
    const size_t grayBytes = static_cast<size_t>(g.width) * g.height;
    const size_t outBytes = static_cast<size_t>(g.outWidth) * g.height / 8;
    try {
        buf.line.resize(std::max<size_t>(g.width, h.cupsBytesPerLine));
        buf.out.resize(outBytes);
        work->lineByLine =
            !turns.rotate180 && !turns.rotate90 && !work->cms &&
            work->lines.begin(qe && job.b2Bit ? LineHalftone::Kind::TwoBit : LineHalftone::Kind::Dither, g.width,
                              buf.out.data(), h.cupsBytesPerLine, work->negative, func_value(DPI1200), job.platform);
        if (!work->lineByLine) buf.gray.resize(grayBytes);
        // The halftoning writes every byte of the output page; the colour
        // library gets it cleared.
        if (work->cms) std::memset(buf.out.data(), 0, outBytes);
    } catch (const std::bad_alloc&) {
        prntLastError = "main() :: Malloc pGrayImgLineBuf or pMonoImgLineBuf or pMonoImgBuf Fail ! \n";
        write_chain();
        mark_failed(job, "Not enough memory for the page.");
        job.pageBufferFailure = true;
        return false;
    }
    work->bandsEarly = work->lineByLine && job.platform == PLATFORM_Z;
    if (work->bandsEarly) BeginPageBands(buf.out.data(), g.outWidth, g.height);
    return true;
}

// Reads the raster lines (cropped to the page) into the gray page or
// through the halftoning; what the raster does not cover is white. True
// when a cancel stopped the reading.
bool read_page_lines(Job& job, const PageGeometry& g, PageWork& work) {
    const cups_page_header2_t& h = job.header;
    PageBuffers& buf = job.buffers;
    const uint32_t width = g.width;
    const uint32_t height = g.height;
    if (h.cupsBytesPerLine < width)
        std::memset(buf.line.data() + h.cupsBytesPerLine, 255, width - h.cupsBytesPerLine);
    const unsigned char* lineStart =
        buf.line.data() + (h.cupsBytesPerLine >= width ? (h.cupsBytesPerLine - width) / 2 : 0);
    bool cancelledRead = false;
    uint32_t linesCopied = 0;
    for (uint32_t y = 0; y < h.cupsHeight; ++y) {
        if (Canceled) {
            cancelledRead = true;
            break;
        }
        if (y % 128 == 0)
            fprintf(stderr, "INFO: Printing page %d, %d%% complete...\n", g_page,
                    static_cast<int>(static_cast<uint64_t>(y) * 100 / h.cupsHeight));
        if (pfcupsRasterReadPixels(job.ras, buf.line.data(), h.cupsBytesPerLine) == 0) {
            if (Canceled) cancelledRead = true;
            break;
        }
        if (y < height) {
            if (work.lineByLine) {
                work.lines.line(y, lineStart);
                if (work.bandsEarly) PageLinesReady(y + 1);
            } else {
                std::memcpy(buf.gray.data() + static_cast<size_t>(y) * width, lineStart, width);
            }
            linesCopied = y + 1;
        }
    }
    if (work.lineByLine) {
        std::memset(buf.line.data(), 255, width);
        for (uint32_t y = linesCopied; y < height; ++y) work.lines.line(y, buf.line.data());
        if (work.bandsEarly) PageLinesReady(height);
    } else {
        std::memset(buf.gray.data() + static_cast<size_t>(linesCopied) * width, 255,
                    static_cast<size_t>(height - linesCopied) * width);
    }
    return cancelledRead;
}

// Turns the gray page as the page asks; gives the real raster width the
// halftoning inverts within.
uint32_t turn_page(Job& job, const PageTurns& turns, PageGeometry* g) {
    const cups_page_header2_t& h = job.header;
    unsigned char* gray = job.buffers.gray.data();
    fprintf(stderr, "DEBUG: ##page is %d, rotate180 is %d\n", g_page, turns.backSide ? 1 : 0);
    if (turns.rotate180) {
        if (!Rotate180(gray, g->width, g->height)) {
            prepend_error("main() :: Rotate 180 Fail. \n");
            write_chain();
        }
    }
    // Long-edge feed: turn the page by 90 degrees.
    uint32_t realWidth = h.cupsBytesPerLine;
    if (job.startPage.feedEdge == 0x40) {
        Rotate90(gray, g->width, g->height);
        SwapUINT(&g->width, &g->height);
        realWidth = h.cupsHeight;
    }
    if (is_qe_group() && IsCustomRotate90) {
        Rotate90(gray, g->width, g->height);
        SwapUINT(&g->width, &g->height);
        realWidth = h.cupsHeight;
        IsCustomRotate90 = 0;
    }
    return realWidth;
}

// Halftones the page into the printer page (what the line-by-line road has
// not done yet).
void halftone_page(Job& job, const PageGeometry& g, uint32_t realWidth, PageWork& work) {
    const bool qe = is_qe_group();
    PageBuffers& buf = job.buffers;
    if (work.lineByLine) {
        if (!(qe && job.b2Bit)) HalftoneNote(job.platform);
        work.lines.end();
    } else if (work.cms) {
        cms_convert_page(buf.gray.data(), buf.out.data(), static_cast<int32_t>(buf.out.size()), &job.startPage);
    } else if (qe && job.b2Bit) {
        // The 600 dpi pages of the QE group carry two bits per pixel.
        HalftoneDither2Bit(buf.gray.data(), g.width, g.height, buf.out.data(), work.negative);
    } else {
        HalftoneDither(buf.gray.data(), g.width, g.height, buf.out.data(), realWidth, work.negative,
                       func_value(DPI1200), job.platform);
    }
}

// Sends the page image and the page end.
void send_page_image(Job& job, const PageGeometry& g) {
    const cups_page_header2_t& h = job.header;
    const int platform = job.platform;
    const bool qe = is_qe_group();
    GDI_SEND_PAGE_PARAM send;
    send.colorPlane = 0;
    send.compression = 0x20;
    if (qe) {
        send.colorDepth = is1200dpi ? 0 : 1;
        send.dataPacking = 4;
    }
    send.whlImgW = static_cast<uint16_t>(!qe && job.b2Bit ? g.width * 2 : g.width);
    send.whlImgH = static_cast<uint16_t>(g.height);
    if (platform == PLATFORM_C) {
        send.rasImgW = static_cast<uint16_t>(g.width);
        send.rasImgH = h.HWResolution[0] == 600 ? 768 : 384;
        send.cmpImgBytes = 853;
    }
    send.sendImgBuf = job.buffers.out.data();
    g_ismiddlepage = 1;
    if (!Prnt_SendPage(&send, platform, 0)) step_failed(job, "main() :: Send page Fail!\n");

    GDI_END_PAGE_PARAM end;
    end.page = g_page;
    end.bMachDup = func_value(AUTODUPLEX) != 0 ? 1 : 0;
    end.resolutionE = static_cast<int32_t>(h.HWResolution[0]);
    const double pageWidthPts = qe && job.customflag ? job.customwidth : h.PageSize[0];
    end.paperWidthE = to_field<int32_t>(pageWidthPts / 72.0 * 25.4);
    end.densityE = func_value(DENSITY);
    if (!Prnt_EndPage(&end, platform)) step_failed(job, "main() :: End page Fail ! \n");
    g_ismiddlepage = 0;
}

// One page from its header to its page end. Returns false when the job
// must go to its end (cancel on platform M, page buffers missing).
bool print_page(Job& job, int num_options, cups_option_t* options) {
    // Manual duplex routing: which half of the pages goes out now.
    if (func_value(MANUALDUPLEX) == 1) {
        const bool even = g_page % 2 == 0;
        gSendDataToDevice = is_qe_group() ? (even ? 1 : 0) : (even ? 0 : 1);
    }
    job.startPage = GDI_START_PAGE_PARAM();
    PageGeometry g;
    if (!page_geometry(job, num_options, options, &g)) return false;
    fill_start_page(job, g);
    g_ismiddlepage = 1;
    if (!Prnt_StartPage(&job.startPage, job.platform)) step_failed(job, "main() :: Start page Fail ! \n");
    g_ismiddlepage = 0;

    const PageTurns turns = page_turns(job);
    PageWork work;
    if (!prepare_buffers(job, g, turns, &work)) return false;
    const bool cancelledRead = read_page_lines(job, g, work);
    if (cancelledRead && job.platform == PLATFORM_M) return false;
    const uint32_t realWidth = turn_page(job, turns, &g);
    halftone_page(job, g, realWidth, work);
    send_page_image(job, g);
    return true;
}

// A page format the filter can read: 8-bit gray, 255 white.
bool supported_raster(const cups_page_header2_t& h) {
    return h.cupsBitsPerPixel == 8 && h.cupsBitsPerColor == 8 &&
           (header_value(h.cupsColorSpace) == CUPS_CSPACE_W || header_value(h.cupsColorSpace) == CUPS_CSPACE_SW) &&
           h.cupsBytesPerLine > 0 && h.cupsBytesPerLine <= kMaxRasterLine && h.cupsHeight > 0;
}

// Replays of the collate and manual-duplex spools at the job end.
void replay_spools(Job& job) {
    if (func_value(COLLATE) == 1 && job.iCopies > 1 && func_value(MANUALDUPLEX) != 1 && gCollateFile >= 0) {
        if (!replay_spool(gCollateFile, job.iCopies - 1, 32768))
            mark_failed(job, "Unable to send the collated copies to the printer.");
        close_fd(&gCollateFile);
    }
    if (func_value(MANUALDUPLEX) != 1) return;

    fprintf(stderr, "INFO:%s\n", job.mduplexText.c_str());
    job.iCopies = func_value(COLLATE) == 1 ? static_cast<int>(job.header.NumCopies) : 1;
    gSendDataToDevice = 1;
    const int pages = g_page;
    if (is_qe_group()) {
        if (pages == 1) EditMediaSourceFd(gManualDuplexOddFile, job.startPage.tray);
        if (!replay_spool(gManualDuplexEvenFile, job.iCopies - 1, 4096))
            mark_failed(job, "Unable to send the even pages to the printer.");
        close_fd(&gManualDuplexEvenFile);
        if (pages != 1 && !SendManualDuplexCmd(job.platform)) step_failed(job, "");
        if (!replay_spool(gManualDuplexOddFile, job.iCopies, 4096))
            mark_failed(job, "Unable to send the odd pages to the printer.");
        close_fd(&gManualDuplexOddFile);
        return;
    }
    if (!replay_spool(gManualDuplexOddFile, job.iCopies - 1, 4096))
        mark_failed(job, "Unable to send the odd pages to the printer.");
    close_fd(&gManualDuplexOddFile);
    if (!SendManualDuplexCmd(job.platform)) step_failed(job, "");
    // Where each even page starts in its spool.
    const std::vector<int64_t>& sizes = gEvenNumberCacheSize;
    std::vector<int64_t> starts(sizes.size(), 0);
    for (size_t e = 1; e < sizes.size(); ++e) starts[e] = starts[e - 1] + sizes[e - 1];
    for (int copy = 0; copy < job.iCopies && !Canceled; ++copy) {
        if (pages % 2 == 1) InsertBlankPage(&job.header, &job.startPage, job.platform);
        for (int page = pages - pages % 2; page >= 2 && !Canceled; page -= 2) {
            const size_t entry = static_cast<size_t>(page / 2 - 1);
            if (entry >= sizes.size()) continue;  // nothing was spooled for it
            if (!replay_range(gManualDuplexEvenFile, starts[entry], sizes[entry]))
                mark_failed(job, "Unable to send the even pages to the printer.");
        }
    }
    close_fd(&gManualDuplexEvenFile);
}

// Waits for the PDF converter, if one runs: ended at once when its raster
// was not read to its end; its failure fails the job. False when it failed.
bool end_converter(Job& job) {
    const bool ok = finish_gs2raster(&job.converter, !job.rasterRead);
    if (!ok && !Canceled) mark_failed(job, "Unable to rasterise the PDF job.");
    return ok;
}

// Releases everything of the job and gives the exit code.
int clean_up(Job& job) {
    // No band of a page is coded any more once the page memory goes.
    DropPageBands();
    stop_keep_alive();
    if (job.ppd) pfppdClose(job.ppd);
    job.ppd = nullptr;
    if (job.ras) pfcupsRasterClose(job.ras);
    job.ras = nullptr;
    g_inputFd = -1;
    if (job.inputFd > 0) close(job.inputFd);
    job.inputFd = -1;
    end_converter(job);
    if (!job.stdinCopy.empty()) unlink(job.stdinCopy.c_str());
    close_fd(&gTempDataFile);
    close_fd(&gCollateFile);
    close_fd(&gManualDuplexOddFile);
    close_fd(&gManualDuplexEvenFile);
    CloseCUPSDLL();
    CloseCMSDLL();
    if (func_value(MANUALDUPLEX) == 1) wait_seconds(kManualDuplexEndWaitSeconds);
    g_ismiddlepage = 0;
    if (g_page == 0) {
        if (!job.failed) fputs("ERROR: No pages found!\n", stderr);
        else fprintf(stderr, "ERROR: %s\n", job.failure.c_str());
        return 1;
    }
    if (job.failed) {
        fprintf(stderr, "ERROR: %s\n", job.failure.c_str());
        return 1;
    }
    fputs("INFO: Ready to print.\n", stderr);
    return 0;
}

// Ends a job that cannot go on: the reason on standard error, exit 1.
int fail_job(Job& job, const char* reason) {
    mark_failed(job, reason);
    return clean_up(job);
}

}  // namespace

void CancelJob(int /*sig*/) {
    Canceled = 1;
    // The PDF converter stops too: the pages it would still make are not wanted.
    const pid_t converter = g_converterPid;
    if (converter > 0) kill(converter, SIGTERM);
    const int input = g_inputFd;
    if (input >= 0) end_input(input);
}

void SendDummyCommand(int /*sig*/) {
    if (!g_keepAliveAllowed || g_ismiddlepage) return;
    write_keep_alive();
}

int isIntelCPU() { return 1; }

int gs2raster(const std::string& inputfile, char* const* argv, int* rasterFd, RasterConverter* converter) {
    if (inputfile.empty() || !argv || !rasterFd || !converter) {
        fputs("DEBUG: Illegal input parameter.\n", stderr);
        return -1;
    }
    std::string options = argv[5] ? argv[5] : "";
    if (contains_nocase(options.c_str(), "PageSize=Custom") &&
        contains_nocase(options.c_str(), "document-name-supplied")) {
        removestr(&options, "PageRegion=", ' ');
        removestr(&options, "PageSize=", ' ');
        options += " PageRegion=A4 PageSize=A4 ";
    }
    // The converter keeps its own temporary files in a folder of the job,
    // removed with everything in it once the converter has ended, however
    // it ended.
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kovrel-raster-XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    int fds[2] = {-1, -1};
    if (!mkdtemp(folder.data()) || pipe2(fds, O_CLOEXEC) != 0) {
        if (folder[0] && access(folder.data(), F_OK) == 0) rmdir(folder.data());
        fputs("DEBUG: Unable to creat tmp_pstopdf file.\n", stderr);
        return -1;
    }
    // A larger pipe: the converter writes its pages a line at a time and
    // wakes the reader less often (kept at the default where refused).
    fcntl(fds[0], F_SETPIPE_SZ, kConverterPipeBytes);
    converter->tempDir = folder.data();
    const std::vector<std::string> command = {kovrel::programPath(kovrel::Program::CupsGstoraster),
                                              argv[1], argv[2], argv[3], argv[4], options, inputfile};
    const char* oldTmp = getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", converter->tempDir.c_str(), 1);
    // A cancel that comes while the converter starts must find its process.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &before);
    const pid_t pid = kv_start_program(command, -1, fds[1]);
    if (pid > 0) g_converterPid = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (oldTmp) setenv("TMPDIR", keptTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        remove_folder(&converter->tempDir);
        fprintf(stderr, "ERROR: Unable to rasterise the PDF job (gstoraster: %s).\n", kv_describe_status(-1).c_str());
        return -1;
    }
    *rasterFd = fds[0];
    converter->pid = pid;
    return 1;
}

bool finish_gs2raster(RasterConverter* converter, bool stopEarly) {
    if (!converter || converter->pid <= 0) return true;
    // Pages no longer wanted: the converter need not finish them.
    if (stopEarly) kill(converter->pid, SIGTERM);
    const int status = kv_wait_program(converter->pid, &Canceled);
    converter->pid = -1;
    g_converterPid = 0;
    remove_folder(&converter->tempDir);
    if (stopEarly || kv_exited_ok(status)) return true;
    if (!Canceled)
        fprintf(stderr, "ERROR: Unable to rasterise the PDF job (gstoraster: %s).\n", kv_describe_status(status).c_str());
    return false;
}

int InsertBlankPage(const cups_page_header2_t* header, GDI_START_PAGE_PARAM* sp, int platform) {
    if (!header || !sp) return 0;
    const int previousPage = g_page;
    if (is_qe_group() && iSupportManDuplex == 1) {
        gSendDataToDevice = 1;
        ++g_page;
    }
    sp->pageNum = to_field<uint16_t>(static_cast<double>(previousPage) + 1);
    const uint32_t width = sp->userPrntAreaW;
    const uint32_t height = sp->userPrntAreaH;
    std::vector<unsigned char> out;
    try {
        out.assign(static_cast<size_t>(sp->iIs2bit ? width * 2 : width) * height / 8, 0);
    } catch (const std::bad_alloc&) {
        prepend_error("InsertBlankPage() :: Send page Fail!\n");
        write_chain();
        return 0;
    }
    int ok = 1;
    g_ismiddlepage = 1;
    if (!Prnt_StartPage(sp, platform)) {
        prepend_error("InsertBlankPage() :: Start page Fail ! \n");
        write_chain();
        ok = 0;
    }
    g_ismiddlepage = 0;
    const bool qe = is_qe_group();
    GDI_SEND_PAGE_PARAM send;
    send.compression = 0x20;
    if (qe) {
        send.colorDepth = is1200dpi ? 0 : 1;
        send.dataPacking = 4;
    }
    send.whlImgW = static_cast<uint16_t>(!qe && sp->iIs2bit ? width * 2 : width);
    send.whlImgH = static_cast<uint16_t>(height);
    if (platform == PLATFORM_C) {
        send.rasImgW = static_cast<uint16_t>(width);
        send.rasImgH = header->HWResolution[0] == 600 ? 768 : 384;
        send.cmpImgBytes = 853;
    }
    send.sendImgBuf = out.data();
    g_ismiddlepage = 1;
    if (!Prnt_SendPage(&send, platform, sp->pageNum)) {
        prepend_error("InsertBlankPage() :: Send page Fail!\n");
        write_chain();
        ok = 0;
    }
    GDI_END_PAGE_PARAM end;
    end.page = g_page + 1;
    end.bMachDup = 0;
    end.resolutionE = static_cast<int32_t>(header->HWResolution[0]);
    end.paperWidthE = static_cast<int32_t>(header->PageSize[0] / 72.0 * 25.4);
    end.densityE = func_value(DENSITY);
    if (!Prnt_EndPage(&end, platform)) {
        prepend_error("InsertBlankPage() :: End page Fail ! \n");
        write_chain();
        ok = 0;
    }
    g_ismiddlepage = 0;
    return ok;
}

int isemptypage(cups_raster_t* ras, const cups_page_header2_t* h, uint32_t width, uint32_t height) {
    std::vector<unsigned char> line(std::max<size_t>(width, h->cupsBytesPerLine), 0);
    bool blank = true;
    for (uint32_t y = 0; y < h->cupsHeight; ++y) {
        if (y % 128 == 0)
            fprintf(stderr, "INFO: Printing page %d, %d%% complete...\n", g_page,
                    static_cast<int>(static_cast<uint64_t>(y) * 100 / h->cupsHeight));
        if (pfcupsRasterReadPixels(ras, line.data(), h->cupsBytesPerLine) == 0) break;
        if (!blank || y >= height) continue;
        const size_t start = h->cupsBytesPerLine > width ? (h->cupsBytesPerLine - width) / 2 : 0;
        const size_t count = std::min<size_t>(width, h->cupsBytesPerLine);
        for (size_t i = 0; i < count; ++i)
            if (line[start + i] != 0xFF) {
                blank = false;
                break;
            }
    }
    return blank ? 1 : 0;
}

int FindEmptypage(const char* filename, std::vector<int>* emptypagelist) {
    if (!filename || !emptypagelist) return 0;
    const int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    cups_raster_t* ras = pfcupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!ras) {
        close(fd);
        return 0;
    }
    std::vector<int> blank;
    bool duplex = false;
    cups_page_header2_t h;
    int page = 0;
    while (pfcupsRasterReadHeader2(ras, &h)) {
        ++page;
        duplex = duplex || header_flag(h.Duplex);
        if (isemptypage(ras, &h, h.cupsBytesPerLine, h.cupsHeight)) blank.push_back(page);
    }
    pfcupsRasterClose(ras);
    close(fd);
    emptypagelist->clear();
    if (!duplex) {
        *emptypagelist = blank;
    } else {
        // Only whole sheets: an odd blank page with a blank back, or a
        // blank last odd page.
        for (size_t i = 0; i < blank.size(); ++i) {
            const int p = blank[i];
            if (p % 2 == 0) continue;
            const bool backBlank = std::find(blank.begin(), blank.end(), p + 1) != blank.end();
            if (backBlank) {
                emptypagelist->push_back(p);
                emptypagelist->push_back(p + 1);
            } else if (p == page) {
                emptypagelist->push_back(p);
            }
        }
    }
    return static_cast<int>(emptypagelist->size());
}

namespace {

// What a stage of the job start gives when the job goes on; any other value
// is the exit code.
constexpr int kGoOn = -1;

// Signals: cancel interrupts blocked writes; a broken pipe is an error.
void install_signal_handlers() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = CancelJob;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
}

// Opens the job's input: a PDF file (the named one or a copy of standard
// input) or the raster on a descriptor.
int open_input(Job& job, int argc, char** argv) {
    const char* contentType = getenv("FINAL_CONTENT_TYPE");
    job.isPdf = contains_nocase(contentType, "application/vnd.cups-pdf");
    if (job.isPdf) {
        if (argc == 7) {
            job.inputName = argv[6];
        } else {
            Copy_StdinToTempFile(&job.stdinCopy);
            if (job.stdinCopy.empty()) {
                fputs("ERROR: Unable to copy the PDF job to a temporary file.\n", stderr);
                return 1;
            }
            job.inputName = job.stdinCopy;
        }
    } else if (argc == 7) {
        job.inputFd = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (job.inputFd < 0) {
            fprintf(stderr, "ERROR: Unable to open raster file - %s\n", strerror(errno));
            wait_seconds(kOpenFailureWaitSeconds);
            return 1;
        }
    } else {
        job.inputFd = 0;
    }
    return kGoOn;
}

// The queue's PPD and what its model gives: the QE group's bits per pixel,
// the command dialect (platform) and its paper table.
int choose_dialect(Job& job) {
    const char* ppdName = getenv("PPD");
    job.ppd = ppdName ? pfppdOpenFile(ppdName) : nullptr;
    if (!job.ppd) {
        return fail_job(job, "Unable to open the PPD file of the queue.");
    }
    gPPDFile = job.ppd->modelname ? job.ppd->modelname : "";
    g_keepAliveAllowed = is_qe_group() ? 0 : 1;
    g_page = 0;
    Color_bit = 1;
    if (is_qe_group()) {
        if (is1200dpiprint(job.options) == 2) {
            is1200dpi = true;
            Color_bit = 1;
        } else {
            is1200dpi = false;
            Color_bit = 2;
        }
    }

    job.paperTable = GetPaperSizeArray(gPPDFile.c_str(), &job.platform);
    if (job.platform == PLATFORM_NONE) {
        const std::string reason = localized_reason(job.ppd, "PlatForm");
        if (reason == "PLATFORM_M") {
            job.platform = PLATFORM_M;
            job.paperTable = gPaperSizeArray_KV4583_KVW8719;
        } else if (reason == "PLATFORM_C") {
            job.platform = PLATFORM_C;
            job.paperTable = gPaperSizeArray_QZ5274;
        } else if (reason == "PLATFORM_Z") {
            job.platform = PLATFORM_Z;
            job.paperTable = gPaperSizeArray_KV6158_KVW7426;
        }
    }
    if (job.platform == PLATFORM_NONE) {
        fprintf(stderr, "DEBUG: The printer model \"%s\" has no known command dialect.\n", gPPDFile.c_str());
        return fail_job(job, "The printer model of this queue is not supported by the filter.");
    }
    return kGoOn;
}

// Opens the raster stream (a PDF job's through the converter) and the data
// copy file.
int open_raster(Job& job, char** argv) {
    if (job.isPdf) {
        // The converter's pages are read as it makes them.
        if (gs2raster(job.inputName, argv, &job.inputFd, &job.converter) != 1) {
            if (!Canceled) mark_failed(job, "Unable to rasterise the PDF job.");
            return clean_up(job);
        }
    }
    // The raster is read straight from the descriptor: a page is halftoned
    // and its bands handed to the coder as its lines come, so the program
    // that writes the raster waits for no page work.
    g_inputFd = job.inputFd;
    if (Canceled) end_input(job.inputFd);
    job.ras = pfcupsRasterOpen(job.inputFd, CUPS_RASTER_READ);
    if (!job.ras) job.rasterRead = true;  // nothing to read: the converter's own status tells why

    gTempDataFile = kv_anonymous_temp_fd(pfcupsTempFd);

    job.iCopies = 1;
    job.b2Bit = 0;
    job.mDuplexType = 0;
    job.customflag = false;
    return kGoOn;
}

// Reads the next page header into the job. False when no page follows
// (the end of the raster, a cancel, a format the filter cannot read);
// *jobEnd then tells whether the job end is written.
bool next_page(Job& job, bool* jobEnd) {
    // The job end still needs the last page's header: a failed read must
    // not overwrite it.
    cups_page_header2_t next;
    if (!pfcupsRasterReadHeader2(job.ras, &next)) {
        fputs("DEBUG: cupsRasterReadHeader2 return failure/end-of-file.\n", stderr);
        job.rasterRead = true;
        *jobEnd = g_page > 0;
        return false;
    }
    job.header = next;
    cups_page_header2_t& h = job.header;
    fputs("DEBUG: cupsRasterReadHeader2 return OK.\n", stderr);
    const bool qe = is_qe_group();
    if (qe && contains_nocase(job.options, "PageSize=Custom") && !strcasestr(h.cupsPageSizeName, "custom"))
        snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", "Custom");
    log_page_header2(&h);
    if (qe) {
        static const char* const kLongEdgeSizes[] = {"A4",        "A5",        "B5",  "ISOB5",
                                                     "Letter",    "16K",       "Big16K", "Executive",
                                                     "Statement", "DoublePostcardRotated"};
        int longEdge = 0;
        for (const char* name : kLongEdgeSizes)
            if (!strcmp(h.cupsPageSizeName, name)) longEdge = 1;
        set_func_value(LONGEDGEFEED, longEdge);
    }
    if (Canceled) {
        *jobEnd = g_page > 0;
        return false;
    }
    if (!supported_raster(h)) {
        fprintf(stderr,
                "ERROR: Unsupported raster page (%u bits per pixel, %u bits per colour, colour space %u); "
                "8-bit gray is needed.\n",
                h.cupsBitsPerPixel, h.cupsBitsPerColor, header_value(h.cupsColorSpace));
        mark_failed(job, "The job's raster data has a format the filter cannot print.");
        *jobEnd = g_page > 0;
        return false;
    }
    ++g_page;
    fprintf(stderr, "PAGE: %d %d\n", g_page, h.NumCopies);
    if (localized_reason(job.ppd, "SupportManualDuplex") == "TRUE") iSupportManDuplex = 1;
    fprintf(stderr, "-------SupportManualDuplex is %d\n", iSupportManDuplex);
    return true;
}

// Reads the page's options into the option table and settles manual duplex
// and the bits per pixel; gives the parsed list (freed by the caller).
int page_options(Job& job, cups_option_t** options) {
    std::string optionText = job.options;
    if (job.platform == PLATFORM_Z) checkOptionKey(&optionText, job.options, job.ppd);
    const int numOptions = pfcupsParseOptions(optionText.c_str(), 0, options);
    GetFunctionValue(gPrintFuncInfo, numOptions, *options, &job.header);
    fprintf(stderr, "DEBUG: ##platform = %d, ##autoduplex = %d\n", job.platform, func_value(AUTODUPLEX));

    if (func_value(AUTODUPLEX) != 0 && job.platform == PLATFORM_Z && iSupportManDuplex == 1) {
        if (func_value(AUTODUPLEX) == 2) job.mDuplexType = 1;
        set_func_value(MANUALDUPLEX, 1);
        set_func_value(AUTODUPLEX, 0);
        IsManDuplex = 1;
        fprintf(stderr, "DEBUG: ##ManualDuplex = %d, type is %d\n", 1, job.mDuplexType);
    }
    if (func_value(MANUALDUPLEX) == 1) job.mduplexText = localized_reason(job.ppd, "MDuplex");
    if ((func_value(DPI1200) == 1 && job.platform == PLATFORM_M) || (is_qe_group() && !is1200dpi)) job.b2Bit = 1;
    return numOptions;
}

// Prints the pages of the raster; *jobEnd tells whether the job end is
// written afterwards.
int print_pages(Job& job, bool* jobEnd) {
    while (job.ras) {
        if (!next_page(job, jobEnd)) break;
        cups_option_t* options = nullptr;
        const int numOptions = page_options(job, &options);
        if (g_page == 1 && !first_page_setup(job)) {
            pfcupsFreeOptions(numOptions, options);
            // A spool that cannot be made: the job cannot run as asked.
            return fail_job(job, "Unable to create a spool file.");
        }
        const bool stop = !print_page(job, numOptions, options);
        pfcupsFreeOptions(numOptions, options);
        if (stop) {
            // Cancel on platform M goes straight to clean-up.
            *jobEnd = !(Canceled && job.platform == PLATFORM_M);
            break;
        }
        if (Canceled) {
            *jobEnd = true;
            break;
        }
    }
    return kGoOn;
}

// The job end: blank backs, the spool replays and the end of the document.
void end_job(Job& job) {
    if (func_value(AUTODUPLEX) != 0 && g_page % 2 == 1)
        InsertBlankPage(&job.header, &job.startPage, job.platform);
    if (is_qe_group() && func_value(MANUALDUPLEX) == 1 && g_page % 2 == 1 && g_page > 1)
        InsertBlankPage(&job.header, &job.startPage, job.platform);
    g_ismiddlepage = 1;
    if (!Canceled) replay_spools(job);
    g_ismiddlepage = 1;
    GDI_END_DOC_PARAM end;
    end.page = g_page;
    end.bMachDup = func_value(AUTODUPLEX) != 0 ? 1 : 0;
    if (!Prnt_EndDoc(&end, job.platform)) step_failed(job, "main() :: End doc Fail ! \n");
}

}  // namespace

int rastertokovrel_main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    reset_gdi_state();
    load_func_defaults();
    InitCUPSIMAGEDLL();
    InitCUPSDLL();
    InitCMSDLL();
    setvbuf(stderr, nullptr, _IONBF, 0);

    Job job;
    job.argv = argv;
    if (argc < 6 || argc > 7) {
        fputs("ERROR: job-id user title copies options [file]\n", stderr);
        return 1;
    }
    job.options = argv[5] ? argv[5] : "";
    BlankSuppressflag = isBlankSuppress(job.options);
    install_signal_handlers();

    if (const int code = open_input(job, argc, argv); code != kGoOn) return code;
    get_os_info(&job.osInfo);
    if (const int code = choose_dialect(job); code != kGoOn) return code;
    if (const int code = open_raster(job, argv); code != kGoOn) return code;

    bool jobEnd = false;
    if (const int code = print_pages(job, &jobEnd); code != kGoOn) return code;
    if (!job.ras && end_converter(job)) {
        fputs("ERROR: Unable to read the raster data.\n", stderr);
        mark_failed(job, "Unable to read the raster data.");
    }
    if (jobEnd) end_job(job);
    return clean_up(job);
}
