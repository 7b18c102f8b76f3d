// Page rotations and small text and file helpers of the raster filter.
#include "raster_helpers.h"

#include <cups/cups.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "cups_binding.h"
#include "cups_util/temp_file.h"
#include "fixed_path.h"
#include "gdi_paths.h"
#include "gdi_state.h"
#include "page_memory.h"

namespace {

// The working copy of a rotation: kept from page to page, so that pages
// of one size neither take nor clear new memory (the rotation writes the
// whole copy). Null when the memory cannot be had.
unsigned char* working_copy(size_t size) {
    // Both rotations share this one buffer, so they must not run at the same time, and a returned
    // pointer holds good only until the next call. It is never deleted, so no destructor runs for
    // it at exit.
    static PageMemory& copy = *new PageMemory;
    try {
        copy.resize(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return copy.data();
}

}  // namespace

// Reversing the order of all bytes reverses the lines and the pixels within each line at once,
// which is a half turn when a pixel is one byte. Two lines "abc", "def" become "fed", "cba". On
// failure the image is left as it was.
int Rotate180(unsigned char* imgBuf, uint32_t widthBytes, uint32_t heightPixels) {
    if (!imgBuf || widthBytes == 0 || heightPixels == 0) return 0;
    // Widened before multiplying, so the product is not cut to 32 bits.
    const size_t size = static_cast<size_t>(widthBytes) * heightPixels;
    unsigned char* copy = working_copy(size);
    if (!copy) {
        prntLastError = "Rotate180() :: malloc memory Fail. \n";
        return 0;
    }
    for (size_t i = 0; i < size; ++i) copy[size - 1 - i] = imgBuf[i];
    std::memcpy(imgBuf, copy, size);
    return 1;
}

// Turns the page clockwise, one byte per pixel: source line r, column c goes to result line c,
// column H - 1 - r. Lines "abc", "def" become "da", "eb", "fc". The result has lines of H bytes
// and W lines in the same buffer, so the caller must exchange its width and height afterwards.
int Rotate90(unsigned char* imgBuf, uint32_t widthBytes, uint32_t heightPixels) {
    if (!imgBuf || widthBytes == 0 || heightPixels == 0) return 0;
    const size_t W = widthBytes;
    const size_t H = heightPixels;
    unsigned char* copy = working_copy(W * H);
    if (!copy) return 0;
    // Tiles of 64 x 64 source pixels, bands of source lines from the bottom.
    constexpr size_t kTile = 64;
    for (size_t bandEnd = H; bandEnd > 0;) {
        // Compared before subtracting, since size_t would wrap below zero in the last, shorter
        // band.
        const size_t bandStart = bandEnd > kTile ? bandEnd - kTile : 0;
        for (size_t c0 = 0; c0 < W; c0 += kTile) {
            const size_t c1 = c0 + kTile < W ? c0 + kTile : W;
            for (size_t srcLine = bandStart; srcLine < bandEnd; ++srcLine) {
                const unsigned char* src = imgBuf + srcLine * W;
                const size_t k = H - 1 - srcLine;  // result column
                for (size_t c = c0; c < c1; ++c) copy[c * H + k] = src[c];
            }
        }
        bandEnd = bandStart;
    }
    std::memcpy(imgBuf, copy, W * H);
    return 1;
}

void SwapUINT(uint32_t* a, uint32_t* b) {
    const uint32_t t = *a;
    *a = *b;
    *b = t;
}

void SwapUSHORT(uint16_t* a, uint16_t* b) {
    const uint16_t t = *a;
    *a = *b;
    *b = t;
}

// Mirrors the bit order: 0x01 becomes 0x80 and 0x16 becomes 0x68.
uint8_t SwapAByte(uint8_t data) {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (data & (1u << i)) out = static_cast<uint8_t>(out | (0x80u >> i));
    return out;
}

void Copy_StdinToTempFile(std::string* filename) {
    if (!filename) {
        fputs("DEBUG: Unable to find input file.\n", stderr);
        return;
    }
    // The name is set again only after a complete copy, so an empty name tells the caller that
    // there is no file.
    filename->clear();
    std::string name;
    const int fd = kv_temp_fd(&name, pfcupsTempFd);
    if (fd < 0) {
        fputs("DEBUG: Unable to creat temp file.\n", stderr);
        return;
    }
    fprintf(stderr, "DEBUG:copying to temp print file \"%s\"\n", name.c_str());
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(0, buffer, sizeof buffer);
        // An interrupted read is repeated unless the job was cancelled; a cancel falls through and
        // counts as a failed copy.
        if (n < 0 && errno == EINTR && !Canceled) continue;
        if (n <= 0) {
            // Zero is the end of the input; a negative result is an error.
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(fd);
    if (!ok) {
        // A partial copy would print a cut job; drop it and report no file.
        fputs("DEBUG: Unable to copy the job to the temp file.\n", stderr);
        unlink(name.c_str());
        return;
    }
    *filename = name;
}

namespace {

// The value of an os-release line: between the first and the last double
// quote when quoted, else everything after the last '=' (or after `key`).
std::string os_release_value(const std::string& line, size_t keyLength, bool afterLastEquals) {
    const size_t q1 = line.find('"');
    const size_t q2 = line.rfind('"');
    std::string value;
    // A line with a single quote character has q1 equal to q2 and is treated as unquoted. ID="abc"
    // gives abc.
    if (q1 != std::string::npos && q2 != q1)
        value = line.substr(q1 + 1, q2 - q1 - 1);
    else if (afterLastEquals)
        value = line.substr(line.rfind('=') + 1);
    else
        value = line.substr(keyLength);
    if (value.size() > 31) value.resize(31);
    return value;
}

}  // namespace

void get_os_info(std::string* os_info) {
    if (!os_info) return;
    FILE* f = fopen(kv_fixed_path(kOsReleasePath).c_str(), "r");
    if (!f) return;
    std::string id;
    std::string version;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        std::string text(line);
        // The last line may lack a newline, and so may a piece of a line too long for the buffer.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // Compared at position 0 only, so "VERSION_ID=" is not taken for "ID=".
        if (text.compare(0, 3, "ID=") == 0)
            id = os_release_value(text, 3, false);
        else if (text.compare(0, 11, "VERSION_ID=") == 0)
            version = os_release_value(text, 11, true);
    }
    fclose(f);
    // A field that was not found stays empty, but the underscore is still written.
    std::string result = id + "_" + version;
    if (result.size() > 63) result.resize(63);
    *os_info = result;
}

bool Getmediasizename(char* const* argv, std::string* medianame) {
    if (!argv || !argv[5] || !medianame) return false;
    cups_option_t* options = nullptr;
    const int count = pfcupsParseOptions(argv[5], 0, &options);
    const char* pageSize = pfcupsGetOption("PageSize", count, options);
    const char* media = pfcupsGetOption("Media", count, options);
    if (pageSize) {
        *medianame = pageSize;
    } else if (media) {
        std::string value(media);
        // Cuts a media value at its first parenthesis: "A4(210x297)" gives "A4".
        const size_t paren = value.find('(');
        *medianame = paren == std::string::npos ? value : value.substr(0, paren);
    } else {
        // Neither option is present: the result is still true, with an empty name.
        medianame->clear();
    }
    // pageSize and media point into the options, so they are copied before this.
    pfcupsFreeOptions(count, options);
    return true;
}

void removestr(std::string* parameters, const char* srcstr, char tok_str) {
    if (!parameters || !srcstr || !*srcstr || tok_str == 0) {
        fputs("prepdftopdf:the parameters is invalid!", stderr);
        return;
    }
    const size_t start = parameters->find(srcstr);
    if (start == std::string::npos) return;
    // The search starts behind srcstr, and the terminator found is erased too: removing "Media" up
    // to a space from "x=1 Media=A4 y=2" leaves "x=1 y=2". Without a terminator the text stays
    // unchanged.
    const size_t end = parameters->find(tok_str, start + std::strlen(srcstr));
    if (end == std::string::npos) return;
    parameters->erase(start, end - start + 1);
}

const char* Getcurrenttime() {
    // The next call overwrites the text, so a caller that needs it longer must copy it.
    static char buffer[100];
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    // Fields are not padded with zeros: 45678 microseconds print as ".45".
    snprintf(buffer, sizeof buffer, "%d-%d-%d:%d:%d:%d.%d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(tv.tv_usec / 1000));
    return buffer;
}
