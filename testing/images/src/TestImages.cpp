// Test pictures in memory, PNM bytes, and files through netpbm and the JPEG tools.
#include "testing/TestImages.h"

#include <cctype>
#include <random>

#include "testing/RunProgram.h"
#include "testing/TempDir.h"

namespace kovrel_testing {

namespace {

// Skips blanks and comments of a PNM header, then reads one number.
bool pnmNumber(const std::string& s, std::size_t& pos, int* out)
{
    // A comment is skipped up to its newline, which the next round takes as a blank; blanks and
    // comments may therefore follow each other in any order.
    while (pos < s.size()) {
        if (s[pos] == '#') {
            while (pos < s.size() && s[pos] != '\n')
                ++pos;
        } else if (std::isspace(static_cast<unsigned char>(s[pos]))) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos])))
        return false;
    long value = 0;
    // The bound keeps the value below 10 x 2^24, which fits an int however many digits the header
    // holds.
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && value < (1L << 24))
        value = value * 10 + (s[pos++] - '0');
    *out = static_cast<int>(value);
    return true;
}

// The tool's output is handed over even when the run fails, so callers go by the returned result
// before using it.
bool runTool(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = {})
{
    RunSpec spec;
    spec.argv = argv;
    spec.input = input;
    spec.timeoutMs = 120 * 1000;
    RunResult result = kovrel_testing::run(spec);
    if (out != nullptr)
        *out = std::move(result.out);
    return result.ok();
}

// Lower-cased, so that "scan.TIF" gives "tif"; a path without a dot gives an empty ending.
std::string endingOf(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    std::string ending = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : ending)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending;
}

}  // namespace

// The result's bilevel flag stays false even for a black-and-white source, so pnmBytes writes it
// as P6.
Pixels Pixels::toRgb() const
{
    if (channels == 3)
        return *this;
    Pixels rgb;
    rgb.width = width;
    rgb.height = height;
    rgb.channels = 3;
    rgb.data.reserve(data.size() * 3);
    for (std::uint8_t v : data)
        rgb.data.insert(rgb.data.end(), 3, v);
    return rgb;
}

double Pixels::mean() const
{
    if (data.empty())
        return 0;
    double sum = 0;
    for (std::uint8_t v : data)
        sum += v;
    return sum / static_cast<double>(data.size());
}

Pixels makeImage(int width, int height, int channels, Pattern pattern, unsigned seed, bool bilevel)
{
    // The channels of a block differ, so that a swap of red and blue shows.
    static const unsigned kBlockFactor[3] = {1, 3, 7};
    Pixels px;
    // A size or channel count out of range gives empty Pixels, which writePnm and writeImage
    // refuse.
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3))
        return px;
    px.width = width;
    px.height = height;
    // A bilevel picture has one channel even when three are asked for.
    px.channels = bilevel ? 1 : channels;
    px.bilevel = bilevel;
    px.data.resize(static_cast<std::size_t>(width) * height * px.channels);
    // The standard fixes this generator's sequence, so a seed gives the same picture on every
    // platform.
    std::mt19937 random(seed);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // One draw per pixel whatever the pattern; each channel takes its own eight bits of
            // it, or five of them for Blocks.
            const unsigned noise = random();
            for (int c = 0; c < px.channels; ++c) {
                unsigned v = 0;
                switch (pattern) {
                case Pattern::Flat:
                    v = seed;
                    break;
                case Pattern::Blocks:
                    // For x = 8, y = 0 and seed 1 the base is 37 + 1 = 38, and the channels start
                    // from 38, 114 and 266, the last cut to 10 by the mask below. The noise flips
                    // only the low five bits, so a pixel stays within 31 of its block's level.
                    v = ((((x / 8) * 37 + (y / 8) * 91 + seed) & 0xFF) * kBlockFactor[c]) ^ ((noise >> (8 * c)) & 0x1F);
                    break;
                case Pattern::Gradient:
                    // Across adds at most 199 and down at most 54, so the first channel ends at
                    // 253 or less.
                    v = static_cast<unsigned>(x * 200 / width + y * 55 / height) + 20 * c;
                    break;
                case Pattern::Noise:
                    v = noise >> (8 * c);
                    break;
                }
                v &= 0xFF;
                px.data[i++] = bilevel ? (v >= 128 ? 255 : 0) : static_cast<std::uint8_t>(v);
            }
        }
    }
    return px;
}

Pixels parsePnm(const std::string& bytes)
{
    Pixels px;
    if (bytes.size() < 3 || bytes[0] != 'P')
        return px;
    const char kind = bytes[1];
    if (kind != '4' && kind != '5' && kind != '6')
        return px;
    std::size_t pos = 2;
    int width = 0;
    int height = 0;
    int maxval = 1;
    // The order of the calls matters: each one moves pos past its number, so width, height and
    // then maxval are read in turn.
    if (!pnmNumber(bytes, pos, &width) || !pnmNumber(bytes, pos, &height) || width <= 0 || height <= 0)
        return px;
    if (kind != '4' && (!pnmNumber(bytes, pos, &maxval) || maxval != 255))
        return px;
    // Only one byte is skipped, because the raster's first bytes may themselves have the value of
    // a blank.
    ++pos;  // the one blank before the raster
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (kind == '4') {
        // P4 rows are padded to whole bytes: 10 pixels take 2 bytes.
        const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
        // The length is checked before the resize, so a header that claims more than the bytes
        // hold costs no memory.
        if (bytes.size() < pos + rowBytes * height)
            return px;
        px.data.resize(count);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto byte = static_cast<std::uint8_t>(bytes[pos + y * rowBytes + x / 8]);
                // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of the row's second
                // byte.
                px.data[static_cast<std::size_t>(y) * width + x] = (byte & (0x80 >> (x % 8))) ? 0 : 255;
            }
        px.channels = 1;
        px.bilevel = true;
    } else {
        px.channels = kind == '5' ? 1 : 3;
        // The channel count is already set in px, so a fresh Pixels is returned to stay wholly
        // empty.
        if (bytes.size() < pos + count * px.channels)
            return Pixels();
        px.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                       bytes.begin() + static_cast<std::ptrdiff_t>(pos + count * px.channels));
    }
    px.width = width;
    px.height = height;
    return px;
}

// The reverse of parsePnm, with the form chosen by the bilevel flag first and the channel count
// after it.
std::string pnmBytes(const Pixels& px)
{
    std::string out;
    if (px.bilevel) {
        out = "P4\n" + std::to_string(px.width) + " " + std::to_string(px.height) + "\n";
        const std::size_t rowBytes = (static_cast<std::size_t>(px.width) + 7) / 8;
        // Starts out all white, as a clear bit is white in P4; the loop then sets just the bits of
        // black pixels.
        std::string raster(rowBytes * px.height, '\0');
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x)
                if (px.at(x, y) < 128)
                    raster[y * rowBytes + x / 8] = static_cast<char>(raster[y * rowBytes + x / 8] | (0x80 >> (x % 8)));
        return out + raster;
    }
    out = std::string(px.channels == 1 ? "P5\n" : "P6\n") + std::to_string(px.width) + " " +
          std::to_string(px.height) + "\n255\n";
    out.append(px.data.begin(), px.data.end());
    return out;
}

bool writePnm(const std::string& path, const Pixels& pixels)
{
    return !pixels.empty() && writeFile(path, pnmBytes(pixels));
}

// The picture goes to the encoder as PNM and its output is gathered in memory, so the file is
// written only after the encoder has succeeded and given some bytes.
bool writeImage(const std::string& path, const Pixels& pixels, ImageFormat format, int dpi, int quality)
{
    if (pixels.empty())
        return false;
    if (format == ImageFormat::Pnm)
        return writePnm(path, pixels);
    const std::string pnm = pnmBytes(pixels);
    std::vector<std::string> argv;
    switch (format) {
    case ImageFormat::Bmp:
        argv = {"ppmtobmp", "-quiet"};
        break;
    case ImageFormat::Png:
        argv = {"pnmtopng", "-quiet"};
        // PNG stores pixels per metre (the closing 1 is that unit): 300 dpi becomes 3000000 / 254
        // = 11811.
        if (dpi > 0)
            argv.insert(argv.end(), {"-size", std::to_string(dpi * 10000 / 254) + " " + std::to_string(dpi * 10000 / 254) + " 1"});
        break;
    case ImageFormat::Jpeg:
        argv = {"cjpeg", "-quality", std::to_string(quality)};
        break;
    case ImageFormat::Tiff:
        argv = {"pnmtotiff", "-quiet"};
        if (dpi > 0)
            argv.insert(argv.end(), {"-xresolution", std::to_string(dpi), "-yresolution", std::to_string(dpi)});
        break;
    case ImageFormat::Pnm:
        break;
    }
    std::string bytes;
    if (!runTool(argv, &bytes, pnm) || bytes.empty())
        return false;
    // cjpeg writes no density of its own choosing: the JFIF header gets it here (unit byte at 13).
    if (format == ImageFormat::Jpeg && dpi > 0 && bytes.size() >= 18 && bytes.compare(6, 5, std::string("JFIF\0", 5)) == 0) {
        // Unit 1 means dots per inch. The two densities follow, across and down, each with its
        // high byte first: 300 is written as 1, 44.
        bytes[13] = 1;
        bytes[14] = static_cast<char>(dpi >> 8);
        bytes[15] = static_cast<char>(dpi & 0xFF);
        bytes[16] = static_cast<char>(dpi >> 8);
        bytes[17] = static_cast<char>(dpi & 0xFF);
    }
    return writeFile(path, bytes);
}

// The parser rejects output that isn't raw PNM with maxval 255, so a tool that succeeds but writes
// another form still gives empty Pixels.
Pixels decodeWith(const std::vector<std::string>& argv)
{
    std::string out;
    if (!runTool(argv, &out))
        return Pixels();
    return parsePnm(out);
}

// The name alone picks the decoder, not the file's content; any ending not listed is parsed as PNM
// directly, without an outside tool.
Pixels readImage(const std::string& path)
{
    const std::string ending = endingOf(path);
    if (ending == "bmp")
        return decodeWith({"bmptopnm", "-quiet", path});
    if (ending == "png")
        return decodeWith({"pngtopnm", "-quiet", path});
    if (ending == "jpg" || ending == "jpeg")
        return decodeWith({"djpeg", "-pnm", path});
    if (ending == "tif" || ending == "tiff")
        return decodeWith({"tifftopnm", "-quiet", path});
    return parsePnm(readFile(path));
}

}  // namespace kovrel_testing
