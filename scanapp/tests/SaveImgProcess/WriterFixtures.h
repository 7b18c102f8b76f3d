// Test helpers of the document writers: page files, outside tools, image comparison.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace writers_test {

inline QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The program's output (standard output and error) and exit status; every
// tool runs under a time limit.
struct ToolRun {
    int status = -1;
    std::string out;
};
ToolRun tool(const std::vector<std::string>& argv);

// A page picture of the given size: a seeded pattern of blocks and noise,
// so that pixel comparisons see every row and column.
QImage patternImage(int width, int height, QImage::Format format, unsigned seed);
// One flat colour.
QImage flatImage(int width, int height, QImage::Format format, QRgb colour);
// Saves the picture as BMP (the page files' writer) or JPEG at dpi; the path.
std::string saveImage(const QImage& image, const std::string& path, int dpi, int quality = 90);

// A JPEG file's bytes with the densities of its JFIF header replaced (dots per inch).
std::string setJfifDensity(std::string jpeg, int xDpi, int yDpi);

// A decoded PNM picture (from an outside decoder), every pixel as R, G, B.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    bool operator==(const Pixels& other) const
    {
        return width == other.width && height == other.height && rgb == other.rgb;
    }
};
// Parses PBM, PGM or PPM (raw forms, maxval 255 or 1); empty on failure.
Pixels parsePnm(const std::string& data);
// The pixels of a file through a netpbm decoder (bmptopnm, tifftopnm, jpegtopnm).
Pixels decode(const std::string& decoder, const std::string& path);
// Mean of all channels of all pixels.
double meanValue(const Pixels& pixels);

// Entry names of a zip file in stored order (zipinfo -1).
std::vector<std::string> zipEntries(const std::string& zip);
// Entry names as a reader that honours the UTF-8 name flag gives them (Python's zipfile).
std::vector<std::string> zipEntriesUtf8(const std::string& zip);
// One entry's bytes (unzip -p).
std::string zipEntry(const std::string& zip, const std::string& name);

// Every part of a zip package but folders and JPEG images passes xmllint
// (each part is written to scratch first).
void expectPartsWellFormed(const std::string& zip, const std::string& scratch);

// Files and folders under path whose names start with prefix.
std::vector<std::string> listPrefixed(const std::string& folder, const std::string& prefix);

// Base of the package writers' tests: working folders go to a temporary
// folder of the test (TMPDIR), which must be empty of them after each test.
class PackageTest : public ::testing::Test {
protected:
    explicit PackageTest(std::string workPrefix) : m_prefix(std::move(workPrefix)) {}
    void SetUp() override;
    void TearDown() override;
    // Every part of the package but folders and JPEG images passes xmllint.
    void expectWellFormed(const std::string& zip);

    kovrel_testing::TempDir m_tmp{"kovrel-writers-tmp"};
    kovrel_testing::TempDir m_save{"kovrel-writers-save"};

private:
    std::string m_prefix;  // names of the writer's working folders
    QByteArray m_savedTmp;
};

}  // namespace writers_test
