// kovrel_jpegtool: converts scanned pages between JPEG, BMP and TIFF for the scan receiver.
//
//   kovrel_jpegtool <working folder> <mode> <input> <output>
//
//   BMP      a BMP from a JPEG, TIFF or other image; a TIFF of several pages
//            gives output_1.bmp, output_2.bmp ... (output itself is not written)
//   JPEG/JPG a JPEG from an image (the first page of a TIFF)
//   TIFF/TIF a TIFF from an image or from a list file (UTF-8, one image path a line)
//   JPEG_BW  the JPEG input turned black and white (input and output may be one file)
//
// Exit status 1 means success, 2 failure. Outputs are written beside their
// target and renamed into place when complete.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "Raster.h"

namespace {

constexpr int kSuccess = 1;
constexpr int kFailure = 2;
constexpr int kJpegQuality = 90;
constexpr int kBlackWhiteThreshold = 128;

std::string withPageNumber(const std::string& path, int page)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const std::string number = "_" + std::to_string(page);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2))
        return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

// A unique temporary file beside target; empty when none can be made.
std::string temporaryBeside(const std::string& target)
{
    std::string pattern = target + ".part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return std::string();
    close(fd);
    return name.data();
}

// Writes through a temporary file that replaces target only when complete.
template <typename Writer>
bool writeInPlace(const std::string& target, Writer write, std::string* error)
{
    const std::string part = temporaryBeside(target);
    if (part.empty()) {
        *error = "cannot create a file beside " + target;
        return false;
    }
    if (!write(part) || std::rename(part.c_str(), target.c_str()) != 0) {
        if (error->empty())
            *error = "cannot write " + target;
        std::remove(part.c_str());
        return false;
    }
    return true;
}

bool readListPages(const std::string& list, std::vector<Raster>& pages, std::string* error)
{
    std::ifstream in(list);
    if (!in) {
        *error = "cannot open list " + list;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (!readPages(line, pages, error))
            return false;
    }
    if (pages.empty()) {
        *error = "the list names no image";
        return false;
    }
    return true;
}

int convert(const std::string& mode, const std::string& input, const std::string& output, std::string* error)
{
    if (mode == "BMP") {
        std::vector<Raster> pages;
        if (!readPages(input, pages, error))
            return kFailure;
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string target = pages.size() == 1 ? output : withPageNumber(output, static_cast<int>(i) + 1);
            if (!writeInPlace(target, [&](const std::string& part) { return writeBmpRaster(part, pages[i], error); },
                              error))
                return kFailure;
        }
        return kSuccess;
    }
    if (mode == "JPEG" || mode == "JPG") {
        std::vector<Raster> pages;
        if (!readPages(input, pages, error))
            return kFailure;
        return writeInPlace(output, [&](const std::string& part) { return writeJpeg(part, pages.front(), kJpegQuality, error); },
                            error)
                   ? kSuccess
                   : kFailure;
    }
    if (mode == "TIFF" || mode == "TIF") {
        std::vector<Raster> pages;
        const bool ok = imageKind(input) == ImageKind::Other && !qtCanRead(input)
                            ? readListPages(input, pages, error)
                            : readPages(input, pages, error);
        if (!ok)
            return kFailure;
        return writeInPlace(output, [&](const std::string& part) { return writeTiff(part, pages, error); }, error)
                   ? kSuccess
                   : kFailure;
    }
    if (mode == "JPEG_BW") {
        Raster page;
        if (imageKind(input) != ImageKind::Jpeg || !readJpeg(input, page, error)) {
            if (error->empty())
                *error = "not a JPEG file: " + input;
            return kFailure;
        }
        Raster bw;
        bw.width = page.width;
        bw.height = page.height;
        bw.channels = 1;
        bw.bilevel = true;
        bw.dpiX = page.dpiX;
        bw.dpiY = page.dpiY;
        bw.data.resize(bw.rowBytes() * bw.height);
        for (int y = 0; y < page.height; ++y) {
            const uint8_t* from = page.row(y);
            uint8_t* to = bw.row(y);
            for (int x = 0; x < page.width; ++x) {
                const int level = page.channels == 1
                    ? from[x]
                    : (11 * from[3 * x] + 16 * from[3 * x + 1] + 5 * from[3 * x + 2]) >> 5;
                to[x] = level < kBlackWhiteThreshold ? 0 : 255;
            }
        }
        return writeInPlace(output, [&](const std::string& part) { return writeJpeg(part, bw, kJpegQuality, error); },
                            error)
                   ? kSuccess
                   : kFailure;
    }
    *error = "unknown mode " + mode;
    return kFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <working folder> <BMP|JPEG|JPG|TIFF|TIF|JPEG_BW> <input> <output>\n",
                     argc > 0 ? argv[0] : "kovrel_jpegtool");
        return kFailure;
    }
    std::string error;
    int status = kFailure;
    try {
        status = convert(argv[2], argv[3], argv[4], &error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        status = kFailure;
    }
    if (status != kSuccess)
        std::fprintf(stderr, "kovrel_jpegtool: %s\n", error.empty() ? "conversion failed" : error.c_str());
    return status;
}
