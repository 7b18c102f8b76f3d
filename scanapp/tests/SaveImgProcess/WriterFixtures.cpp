// Test helpers of the document writers: page files, outside tools, image comparison.
#include "WriterFixtures.h"

#include <dirent.h>

#include <QImageWriter>

#include <cstdlib>
#include <random>
#include <sstream>

#include "testing/TestEnv.h"

namespace writers_test {

ToolRun tool(const std::vector<std::string>& argv)
{
    std::vector<std::string> bounded = {"timeout", "-k", "5", "120"};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    ToolRun run;
    run.status = kovrel_testing::runProgram(bounded, &run.out);
    return run;
}

QImage patternImage(int width, int height, QImage::Format format, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const unsigned noise = random();
            // Blocks of 8 x 8 give the JPEG coder something smooth, the noise the rest.
            const unsigned block = ((x / 8) * 37 + (y / 8) * 91 + seed) & 0xFF;
            line[3 * x] = static_cast<uchar>(block ^ (noise & 0x1F));
            line[3 * x + 1] = static_cast<uchar>((block * 3) ^ ((noise >> 8) & 0x1F));
            line[3 * x + 2] = static_cast<uchar>((block * 7) ^ ((noise >> 16) & 0x1F));
        }
    }
    if (format == QImage::Format_Mono)
        return image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    return image.convertToFormat(format);
}

QImage flatImage(int width, int height, QImage::Format format, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    if (format == QImage::Format_Mono)
        return image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    return image.convertToFormat(format);
}

std::string saveImage(const QImage& image, const std::string& path, int dpi, int quality)
{
    QImage copy = image;
    const int perMetre = static_cast<int>(dpi * 1000 / 25.4);
    copy.setDotsPerMeterX(perMetre);
    copy.setDotsPerMeterY(perMetre);
    const QString name = QString::fromStdString(path);
    const bool jpeg = name.endsWith(QStringLiteral(".jpg")) || name.endsWith(QStringLiteral(".jpeg"));
    QImageWriter writer(name, jpeg ? "jpeg" : "bmp");
    if (jpeg)
        writer.setQuality(quality);
    if (!writer.write(copy))
        return std::string();
    return path;
}

std::string setJfifDensity(std::string jpeg, int xDpi, int yDpi)
{
    // SOI, APP0 marker and length, "JFIF\0", version: the unit byte is at 13.
    if (jpeg.size() < 18 || jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0)
        return std::string();
    jpeg[13] = 1;
    jpeg[14] = static_cast<char>(xDpi >> 8);
    jpeg[15] = static_cast<char>(xDpi & 0xFF);
    jpeg[16] = static_cast<char>(yDpi >> 8);
    jpeg[17] = static_cast<char>(yDpi & 0xFF);
    return jpeg;
}

namespace {

// Reads the next header number of a PNM text, skipping blanks and comments.
bool nextNumber(const std::string& data, size_t& pos, int& value)
{
    while (pos < data.size()) {
        if (data[pos] == '#') {
            while (pos < data.size() && data[pos] != '\n')
                ++pos;
        } else if (std::isspace(static_cast<unsigned char>(data[pos]))) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= data.size() || !std::isdigit(static_cast<unsigned char>(data[pos])))
        return false;
    value = 0;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos])))
        value = value * 10 + (data[pos++] - '0');
    return true;
}

}  // namespace

Pixels parsePnm(const std::string& data)
{
    Pixels pixels;
    if (data.size() < 3 || data[0] != 'P')
        return pixels;
    const char kind = data[1];
    size_t pos = 2;
    int width = 0, height = 0, maxval = 1;
    if (!nextNumber(data, pos, width) || !nextNumber(data, pos, height))
        return pixels;
    if (kind != '4' && !nextNumber(data, pos, maxval))
        return pixels;
    ++pos;  // the one blank before the raster
    if (maxval != 255 && !(kind == '4'))
        return pixels;
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    if (kind == '4') {
        const size_t row = (static_cast<size_t>(width) + 7) / 8;
        if (data.size() < pos + row * height)
            return pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool black = (static_cast<unsigned char>(data[pos + y * row + x / 8]) >> (7 - x % 8)) & 1;
                for (int c = 0; c < 3; ++c)
                    rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = black ? 0 : 255;
            }
    } else if (kind == '5' || kind == '6') {
        const size_t channels = kind == '5' ? 1 : 3;
        const size_t count = static_cast<size_t>(width) * height;
        if (data.size() < pos + count * channels)
            return pixels;
        for (size_t i = 0; i < count; ++i)
            for (size_t c = 0; c < 3; ++c)
                rgb[i * 3 + c] = static_cast<unsigned char>(data[pos + i * channels + (channels == 3 ? c : 0)]);
    } else {
        return pixels;
    }
    pixels.width = width;
    pixels.height = height;
    pixels.rgb = std::move(rgb);
    return pixels;
}

Pixels decode(const std::string& decoder, const std::string& path)
{
    // netpbm prints its messages on standard error, which runProgram mixes in:
    // write the picture to a file instead.
    const std::string out = path + ".pnm";
    const ToolRun run = tool({"sh", "-c", "\"$0\" \"$1\" > \"$2\"", decoder, path, out});
    if (run.status != 0)
        return Pixels();
    return parsePnm(kovrel_testing::readFile(out));
}

double meanValue(const Pixels& pixels)
{
    if (pixels.rgb.empty())
        return -1;
    double sum = 0;
    for (unsigned char v : pixels.rgb)
        sum += v;
    return sum / pixels.rgb.size();
}

namespace {

std::vector<std::string> lines(const ToolRun& run)
{
    std::vector<std::string> names;
    if (run.status != 0)
        return names;
    std::istringstream text(run.out);
    std::string line;
    while (std::getline(text, line))
        if (!line.empty())
            names.push_back(line);
    return names;
}

}  // namespace

std::vector<std::string> zipEntriesUtf8(const std::string& zip)
{
    return lines(tool({"python3", "-c",
                       "import sys, zipfile\n"
                       "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                       "    sys.stdout.buffer.write(i.filename.encode('utf-8') + b'\\n')\n",
                       zip}));
}

std::vector<std::string> zipEntries(const std::string& zip)
{
    return lines(tool({"zipinfo", "-1", zip}));
}

std::string zipEntry(const std::string& zip, const std::string& name)
{
    // unzip takes entry names as patterns: the brackets of "[Content_Types].xml" are escaped.
    std::string pattern;
    for (char c : name) {
        if (c == '[' || c == ']' || c == '*' || c == '?')
            pattern += '\\';
        pattern += c;
    }
    const ToolRun run = tool({"unzip", "-p", zip, pattern});
    return run.status == 0 ? run.out : std::string("<unzip failed>");
}

std::vector<std::string> listPrefixed(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

void PackageTest::SetUp()
{
    m_savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(m_tmp.path()));
}

void PackageTest::TearDown()
{
    EXPECT_TRUE(listPrefixed(m_tmp.path(), m_prefix).empty()) << "working folders left in " << m_tmp.path();
    qputenv("TMPDIR", m_savedTmp);
}

void expectPartsWellFormed(const std::string& zip, const std::string& scratch)
{
    for (const std::string& name : zipEntries(zip)) {
        if (name.back() == '/' || (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0))
            continue;
        ASSERT_TRUE(kovrel_testing::writeFile(scratch, zipEntry(zip, name)));
        const auto lint = tool({"xmllint", "--noout", scratch});
        EXPECT_EQ(lint.status, 0) << name << ": " << lint.out;
    }
}

void PackageTest::expectWellFormed(const std::string& zip)
{
    expectPartsWellFormed(zip, m_save.file("part.xml"));
}

}  // namespace writers_test
