// Test helpers of the document writers: page files, outside tools, image comparison.
#include "WriterFixtures.h"

#include <dirent.h>

#include <QImageWriter>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "testing/RunProgram.h"
#include "testing/TestImages.h"
#include "testing/TestEnv.h"

namespace writers_test {

// Lets tests judge the writers' output by what other programs make of it. Command lines go through
// tool(), whose status and text the zip and xmllint helpers turn into names, bytes or test
// failures. Pictures start in patternImage() or flatImage(), reach disk through saveImage(), and
// come back as Pixels from parsePnm() or decode(), three bytes a pixel, so they can be compared
// directly. PackageTest redirects TMPDIR for the length of one test and then looks for leftover
// working folders.
ToolRun tool(const std::vector<std::string>& argv)
{
    kovrel_testing::RunSpec spec;
    spec.argv = argv;
    spec.timeoutMs = 120 * 1000;
    spec.mergeError = true;
    kovrel_testing::RunResult result = kovrel_testing::run(spec);
    return ToolRun{result.status(), std::move(result.out)};
}

QImage patternImage(int width, int height, QImage::Format format, unsigned seed)
{
    // Blocks of 8 x 8 give the JPEG coder something smooth, the noise the rest.
    const kovrel_testing::Pixels px = kovrel_testing::makeImage(width, height, 3, kovrel_testing::Pattern::Blocks, seed);
    QImage image(width, height, QImage::Format_RGB888);
    // Rows are copied singly because QImage pads each scan line to a multiple of 4 bytes: 850
    // pixels take 2550 bytes, but the line takes 2552.
    for (int y = 0; y < height; ++y)
        std::copy_n(px.data.data() + static_cast<std::size_t>(y) * width * 3, width * 3, image.scanLine(y));
    // ThresholdDither cuts each pixel to black or white by its own value; the default would
    // diffuse the error into neighbouring pixels.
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
    // BMP and JPEG writers take the density from the image in dots per metre. The cast cuts the
    // fraction: 300 dpi gives 11811.02, stored as 11811, which reads back as 299.9994 dpi.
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
    // Unit 1 means dots per inch. Both densities follow as two bytes, high byte first: 300 is
    // 0x012C, stored as 0x01 and 0x2C.
    jpeg[13] = 1;
    jpeg[14] = static_cast<char>(xDpi >> 8);
    jpeg[15] = static_cast<char>(xDpi & 0xFF);
    jpeg[16] = static_cast<char>(yDpi >> 8);
    jpeg[17] = static_cast<char>(yDpi & 0xFF);
    return jpeg;
}

namespace {

Pixels asRgb(const kovrel_testing::Pixels& picture)
{
    Pixels pixels;
    if (picture.empty())
        return pixels;
    const kovrel_testing::Pixels rgb = picture.toRgb();
    pixels.width = rgb.width;
    pixels.height = rgb.height;
    pixels.rgb = rgb.data;
    return pixels;
}

}  // namespace

Pixels parsePnm(const std::string& data)
{
    return asRgb(kovrel_testing::parsePnm(data));
}

Pixels decode(const std::string& decoder, const std::string& path)
{
    return asRgb(kovrel_testing::decodeWith({decoder, path}));
}

double meanValue(const Pixels& pixels)
{
    // No mean of bytes can be negative, so -1 keeps a picture that failed to decode apart from a
    // black one, whose mean is 0.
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
    // A failed tool gives no names, so its error text is never taken for entry names.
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
    // The name above is passed on as "\[Content_Types\].xml", which matches that one entry
    // literally.
    for (char c : name) {
        if (c == '[' || c == ']' || c == '*' || c == '?')
            pattern += '\\';
        pattern += c;
    }
    const ToolRun run = tool({"unzip", "-p", zip, pattern});
    // The marker text keeps a failed extraction apart from an entry that is really empty.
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
    // Runs after the test body, when helpers local to it are already destroyed, so folders that
    // their destructors remove are not counted.
    EXPECT_TRUE(listPrefixed(m_tmp.path(), m_prefix).empty()) << "working folders left in " << m_tmp.path();
    qputenv("TMPDIR", m_savedTmp);
}

void expectPartsWellFormed(const std::string& zip, const std::string& scratch)
{
    for (const std::string& name : zipEntries(zip)) {
        // back() needs a non-empty name, which lines() ensures by dropping empty lines.
        if (name.back() == '/' || (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0))
            continue;
        // A failed ASSERT leaves only this function; the calling test goes on.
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
