// Every genuine document through every processing mode of the receiver, as one table: the black-and-white scans a
// device sends (Group 4 at 200, 300, 600 and 1200 dpi, 24 duplex pages, 100 sparse pages), grey and colour JPEGs, a
// multi-page colour JPEG-in-TIFF and a PDF; with no option, background removal, JPEG black and white, both, a turn,
// OCR, and saves as PDF, OFD, TIFF and JPEG. This program, the receiver's code and the JPEG tool it runs are built
// under AddressSanitizer: a page operation that reads or writes beside a page image ends the run.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <tuple>
#include <vector>

#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/WorkNames.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"
#include "Document/SaveImageThread.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "testing/TestEnv.h"

using namespace scansvr_test;

namespace {

// ---------------------------------------------------------------- the documents

enum class Doc { Typed200, Typed300, Typed600, Duplex, Sparse, A3, GreyJpeg, ColourJpeg, JpegTiff, Pdf };
enum class Kind { BlackAndWhite, Jpeg, JpegTiff, Pdf };

struct DocFacts {
    Doc doc;
    const char* id;    // in test names
    const char* file;  // the received file's name
    Kind kind;
    int pages;
    const char* ocrText;  // a text that the OCR of page 1 finds (in the receiver's language, chi_sim), or none
};

const DocFacts kDocs[] = {
    {Doc::Typed200, "G4At200dpi", "typed200.tif", Kind::BlackAndWhite, 1, "2718"},
    {Doc::Typed300, "G4At300dpi", "typed300.tif", Kind::BlackAndWhite, 1, "2718"},
    {Doc::Typed600, "G4At600dpi", "typed600.tif", Kind::BlackAndWhite, 1, "2718"},
    {Doc::Duplex, "DuplexLetter24Pages", "duplex.tif", Kind::BlackAndWhite, 24, "Letter"},
    {Doc::Sparse, "SparsePages100", "sparse.tif", Kind::BlackAndWhite, 100, "Form 1"},
    {Doc::A3, "A3At1200dpi", "a3.tif", Kind::BlackAndWhite, 1, "Note"},
    {Doc::GreyJpeg, "GreyJpeg", "grey.jpg", Kind::Jpeg, 1, nullptr},
    {Doc::ColourJpeg, "ColourJpeg", "colour.jpg", Kind::Jpeg, 1, nullptr},
    {Doc::JpegTiff, "ColourJpegInTiff3Pages", "photos.tif", Kind::JpegTiff, 3, nullptr},
    {Doc::Pdf, "Pdf2Pages", "letter.pdf", Kind::Pdf, 2, "2718"},
};

const DocFacts& factsOf(Doc doc)
{
    for (const DocFacts& f : kDocs) {
        if (f.doc == doc)
            return f;
    }
    return kDocs[0];
}

Scan scanOf(Doc doc)
{
    switch (doc) {
    case Doc::Typed200:
        return Scan::TypedAt200;
    case Doc::Typed300:
        return Scan::TypedAt300;
    case Doc::Duplex:
        return Scan::DuplexLetters;
    case Doc::Sparse:
        return Scan::SparseForms;
    case Doc::A3:
        return Scan::A3Sheet;
    default:
        return Scan::TypedAt600;
    }
}

// The photos' pages: colour bands with a dark block (DocSupport), a device's 200 dpi colour scan of a small sheet.
constexpr int kPhotoWidth = 1100;
constexpr int kPhotoHeight = 1500;

bool makeDocument(const QString& path, Doc doc)
{
    const DocFacts& f = factsOf(doc);
    switch (f.kind) {
    case Kind::BlackAndWhite:
        return makeScan(path, scanOf(doc));
    case Kind::Jpeg:
        return makeJpeg(path, 1700, 2200, doc == Doc::GreyJpeg, 200);
    case Kind::Pdf:
        return makePdf(path, {"Ref 2718 2818: the goods were received.", "Page 2 of 2"});
    case Kind::JpegTiff:
        break;
    }
    // Single colour pages made JPEG-compressed TIFFs by libtiff's ppm2tiff, joined by its tiffcp.
    std::vector<std::string> argv{"tiffcp", "-c", "jpeg:90"};
    QStringList parts;
    for (int i = 0; i < f.pages; ++i) {
        const QString ppm = path + QString(".%1.ppm").arg(i);
        const QString part = path + QString(".%1.tif").arg(i);
        if (!writePpm(ppm, kPhotoWidth, kPhotoHeight, false) ||
            run({"ppm2tiff", "-c", "jpeg:90", "-R", "200", str(ppm), str(part)}) != 0)
            return false;
        QFile::remove(ppm);
        argv.push_back(str(part));
        parts << part;
    }
    argv.push_back(str(path));
    const bool ok = run(argv) == 0;
    for (const QString& part : parts)
        QFile::remove(part);
    return ok;
}

// ---------------------------------------------------------------- reading pages back

// A page image as grey levels: bitmaps read here field by field (any size, 1, 8 or 24 bits, bottom-up), other
// images through Qt.
class PageLevels {
public:
    explicit PageLevels(const QString& path)
    {
        if (fileSuffix(path).compare("bmp", Qt::CaseInsensitive) == 0) {
            m_bytes = readAll(path);
            readBitmap();
        } else {
            m_image = QImage(path).convertToFormat(QImage::Format_Grayscale8);
            width = m_image.width();
            height = m_image.height();
        }
    }
    bool valid() const { return width > 0 && height > 0; }
    // Grey level at (x, y) from the top-left corner.
    int level(int x, int y) const
    {
        if (!m_image.isNull())
            return m_image.constScanLine(y)[x];
        const auto* row = reinterpret_cast<const uint8_t*>(m_bytes.constData()) + m_pixels +
                          static_cast<int64_t>(height - 1 - y) * m_rowBytes;
        if (m_bits == 1)
            return (row[x >> 3] & (0x80 >> (x & 7))) ? m_setLevel : 255 - m_setLevel;
        if (m_bits == 8)
            return m_grey[row[x]];
        const uint8_t* p = row + 3 * x;
        return (11 * p[2] + 16 * p[1] + 5 * p[0]) >> 5;
    }
    bool dark(int x, int y) const { return level(x, y) < 128; }
    int bits() const { return m_image.isNull() ? m_bits : 8; }

    int width = 0;
    int height = 0;

private:
    uint32_t u32(int at) const
    {
        const auto* b = reinterpret_cast<const uint8_t*>(m_bytes.constData()) + at;
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    void readBitmap()
    {
        if (m_bytes.size() < 54 || !m_bytes.startsWith("BM"))
            return;
        m_bits = static_cast<uint8_t>(m_bytes[28]);
        const int w = static_cast<int>(u32(18));
        const int h = static_cast<int>(u32(22));
        if (w <= 0 || h <= 0 || (m_bits != 1 && m_bits != 8 && m_bits != 24))
            return;
        m_rowBytes = (static_cast<int64_t>(w) * m_bits + 31) / 32 * 4;
        m_pixels = u32(10);
        if (m_pixels + m_rowBytes * h > m_bytes.size())
            return;
        const auto* palette = reinterpret_cast<const uint8_t*>(m_bytes.constData()) + 54;
        auto grey = [&](int i) { return (11 * palette[4 * i + 2] + 16 * palette[4 * i + 1] + 5 * palette[4 * i]) >> 5; };
        if (m_bits == 1)
            m_setLevel = grey(1) >= grey(0) ? 255 : 0;
        if (m_bits == 8) {
            for (int i = 0; i < 256; ++i)
                m_grey[i] = grey(i);
        }
        width = w;
        height = h;
    }

    QByteArray m_bytes;
    QImage m_image;
    int m_bits = 0;
    int64_t m_rowBytes = 0;
    int64_t m_pixels = 0;
    int m_setLevel = 255;
    int m_grey[256] = {};
};

// Packed rows of a black-and-white page, a set bit black, the bits beyond the width clear; none when unreadable.
struct BlackBits {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;
    int rowBytes() const { return (width + 7) / 8; }
    bool operator==(const BlackBits& o) const { return width == o.width && height == o.height && rows == o.rows; }
};

void clearPadding(BlackBits& page)
{
    const uint8_t last = static_cast<uint8_t>(0xFF00 >> (page.width % 8 == 0 ? 8 : page.width % 8));
    for (int y = 0; y < page.height; ++y)
        page.rows[static_cast<size_t>(y + 1) * page.rowBytes() - 1] &= last;
}

// Page `index` of a black-and-white TIFF as libtiff decodes it.
BlackBits tiffPage(TIFF* tiff, int index)
{
    BlackBits page;
    uint16_t bits = 0, photometric = 0;
    uint32_t width = 0, height = 0;
    if (!TIFFSetDirectory(tiff, static_cast<tdir_t>(index)) || !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) || !TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || bits != 1)
        return page;
    page.width = static_cast<int>(width);
    page.height = static_cast<int>(height);
    page.rows.resize(static_cast<size_t>(page.rowBytes()) * height);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, page.rows.data() + static_cast<size_t>(y) * page.rowBytes(), y, 0) != 1)
            return BlackBits();
    }
    if (photometric == PHOTOMETRIC_MINISBLACK) {
        for (uint8_t& byte : page.rows)
            byte = static_cast<uint8_t>(~byte);
    }
    clearPadding(page);
    return page;
}

// A 1-bit page image of the receiver (a bitmap, rows bottom-up) in the same packed form.
BlackBits bitmapPage(const QString& path)
{
    BlackBits page;
    const QByteArray bytes = readAll(path);
    if (bytes.size() < 62 || !bytes.startsWith("BM") || static_cast<uint8_t>(bytes[28]) != 1)
        return page;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    auto u32 = [b](int at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; };
    const int width = static_cast<int>(u32(18));
    const int height = static_cast<int>(u32(22));
    const int64_t stored = (static_cast<int64_t>(width) + 31) / 32 * 4;
    const int64_t pixels = u32(10);
    if (width <= 0 || height <= 0 || pixels + stored * height > bytes.size())
        return page;
    // A set bit is black where the palette's second colour is the darker.
    auto grey = [b](int i) { return (11 * b[54 + 4 * i + 2] + 16 * b[54 + 4 * i + 1] + 5 * b[54 + 4 * i]) >> 5; };
    const bool setIsBlack = grey(1) < grey(0);
    page.width = width;
    page.height = height;
    page.rows.resize(static_cast<size_t>(page.rowBytes()) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = b + pixels + static_cast<int64_t>(height - 1 - y) * stored;
        uint8_t* to = page.rows.data() + static_cast<size_t>(y) * page.rowBytes();
        for (int i = 0; i < page.rowBytes(); ++i)
            to[i] = setIsBlack ? from[i] : static_cast<uint8_t>(~from[i]);
    }
    clearPadding(page);
    return page;
}

int tiffPages(const QString& path)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (tiff == nullptr)
        return 0;
    const int n = TIFFNumberOfDirectories(tiff);
    TIFFClose(tiff);
    return n;
}

// Whether every page of a black-and-white TIFF holds the pixels of the same page of the original.
::testing::AssertionResult samePixels(const QString& original, const QString& tiffFile)
{
    TIFF* a = TIFFOpen(QFile::encodeName(original).constData(), "r");
    TIFF* b = TIFFOpen(QFile::encodeName(tiffFile).constData(), "r");
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (a == nullptr || b == nullptr) {
        result = ::testing::AssertionFailure() << "cannot open " << (a == nullptr ? original : tiffFile);
    } else if (TIFFNumberOfDirectories(a) != TIFFNumberOfDirectories(b)) {
        result = ::testing::AssertionFailure() << TIFFNumberOfDirectories(b) << " pages, not "
                                               << TIFFNumberOfDirectories(a);
    } else {
        for (int i = 0; i < static_cast<int>(TIFFNumberOfDirectories(a)) && result; ++i) {
            const BlackBits want = tiffPage(a, i);
            if (want.rows.empty() || !(tiffPage(b, i) == want))
                result = ::testing::AssertionFailure() << "page " << i + 1 << " differs";
        }
    }
    if (a != nullptr)
        TIFFClose(a);
    if (b != nullptr)
        TIFFClose(b);
    return result;
}

// Whether the page images of a document hold the pixels of the original's pages.
::testing::AssertionResult pagesHoldTheScan(const ImageProcess& doc, const QString& original)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(original).constData(), "r");
    if (tiff == nullptr)
        return ::testing::AssertionFailure() << "cannot open " << original;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int i = 0; i < doc.m_listImages.size() && result; ++i) {
        const BlackBits want = tiffPage(tiff, i);
        const BlackBits got = bitmapPage(doc.m_listImages.at(i).strImagePath);
        if (want.rows.empty() || !(got == want))
            result = ::testing::AssertionFailure() << "page " << i + 1 << " (" << doc.m_listImages.at(i).strImagePath
                                                   << ", " << got.width << " x " << got.height << ") differs";
    }
    TIFFClose(tiff);
    return result;
}

// The points of a page where the colour pages' background (left) and dark block lie (DocSupport's bands).
QPoint backgroundPoint(const PageLevels& page)
{
    return {page.width / 10, page.height / 10};
}
QPoint blockPoint(const PageLevels& page)
{
    return {page.width * 3 / 8, page.height * 7 / 24};
}

// Share of a page's pixels that are neither near black nor near white.
double greyShare(const PageLevels& page)
{
    int64_t grey = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const int l = page.level(x, y);
            grey += l > 60 && l < 195;
        }
    }
    return static_cast<double>(grey) / (static_cast<double>(page.width) * page.height);
}

// ---------------------------------------------------------------- the modes

enum class Mode { Plain, RemoveBackground, JpegBw, Both, Rotation, Ocr, SavePdf, SaveOfd, SaveTiff, SaveJpeg };

struct ModeFacts {
    Mode mode;
    const char* id;
};

const ModeFacts kModes[] = {
    {Mode::Plain, "NoOption"},   {Mode::RemoveBackground, "RemoveBackground"},
    {Mode::JpegBw, "JpegBw"},    {Mode::Both, "RemoveBackgroundAndJpegBw"},
    {Mode::Rotation, "Rotation"}, {Mode::Ocr, "Ocr"},
    {Mode::SavePdf, "SaveAsPdf"}, {Mode::SaveOfd, "SaveAsOfd"},
    {Mode::SaveTiff, "SaveAsTiff"}, {Mode::SaveJpeg, "SaveAsJpeg"},
};

// The JPEG tool of this build under AddressSanitizer, and the folder where it and the other programs it starts
// write their findings.
QString asanTool()
{
    return QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool_asan"));
}

class Modes : public ::testing::TestWithParam<std::tuple<Doc, Mode>> {
protected:
    static void SetUpTestSuite()
    {
        ensureApp();
        s_sources = std::make_unique<kovrel_testing::TempDir>("kovrel-modes");
        s_findings = std::make_unique<kovrel_testing::TempDir>("kovrel-asan");
        // The children this program starts (the JPEG tool) write what AddressSanitizer finds into files here.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string childOptions =
            std::string(options != nullptr ? options : "") + ":log_path=" + s_findings->path() + "/child";
        setenv("ASAN_OPTIONS", childOptions.c_str(), 1);
    }
    // Each document is made when its first row runs: a shard of the table makes only the documents it needs.
    static ::testing::AssertionResult ensureDocument(const DocFacts& f)
    {
        if (QFileInfo::exists(source(f.doc)))
            return ::testing::AssertionSuccess();
        const auto start = std::chrono::steady_clock::now();
        if (!makeDocument(source(f.doc), f.doc)) {
            QFile::remove(source(f.doc));
            return ::testing::AssertionFailure() << f.id << " could not be made";
        }
        std::cout << f.id << " made in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s, "
                  << QFileInfo(source(f.doc)).size() << " bytes\n";
        return ::testing::AssertionSuccess();
    }
    static void TearDownTestSuite()
    {
        s_sources.reset();
        s_findings.reset();
    }
    static QString source(Doc doc)
    {
        return QString::fromStdString(s_sources->path()) + "/" + factsOf(doc).file;
    }

    void SetUp() override
    {
        g_strtoolname = asanTool();
        ASSERT_TRUE(QFileInfo(g_strtoolname).isExecutable()) << g_strtoolname;
        ASSERT_TRUE(ensureDocument(facts()));
        received = folders.in(facts().file);
        ASSERT_TRUE(QFile::copy(source(doc()), received));
        m_start = std::chrono::steady_clock::now();
    }
    void TearDown() override
    {
        std::cout << facts().id << " / " << modeId() << ": "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count() << " s\n";
        g_bSaveImageCancle = false;
        // What AddressSanitizer found in a child, named with the child's report.
        const QDir findings(QString::fromStdString(s_findings->path()));
        for (const QString& name : findings.entryList(QDir::Files)) {
            ADD_FAILURE() << "the JPEG tool: " << QString::fromUtf8(readAll(findings.filePath(name)));
            QFile::remove(findings.filePath(name));
        }
        EXPECT_EQ(answer.texts, QStringList()) << "messages shown";
    }

    Doc doc() const { return std::get<0>(GetParam()); }
    Mode mode() const { return std::get<1>(GetParam()); }
    const DocFacts& facts() const { return factsOf(doc()); }
    const char* modeId() const
    {
        for (const ModeFacts& m : kModes) {
            if (m.mode == mode())
                return m.id;
        }
        return "";
    }
    QString type() const { return fileSuffix(received).toUpper(); }

    // The page processing thread of the receiver on the received file, to its end.
    struct Processed {
        bool reported = false;
        bool ok = false;
        int pages = 0;
    };
    Processed process(ImageProcess& document, bool jpegBw, bool removeBackground)
    {
        Processed result;
        auto* thread = new ImageProcessThread;
        thread->SetInfo(&document, received, jpegBw, removeBackground);
        bool ended = false;
        QObject::connect(
            thread, &ImageProcessThread::Finished_sig, thread,
            [&result](ImageProcess*, QString, bool ok, int pages) {
                result = {true, ok, pages};
            },
            Qt::QueuedConnection);
        QObject::connect(thread, &QThread::finished, [&ended]() { ended = true; });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
        EXPECT_TRUE(waitServed("the processing thread's end and report", [&] { return ended && result.reported; },
                               30 * 60 * 1000));
        return result;
    }
    // The received file opened as the browser opens it.
    int open(ImageProcess& document) { return document.OpenExistFile(received, type(), false); }

    void checkProcessing(bool jpegBw, bool removeBackground);
    void checkRotation();
    void checkOcr();
    void checkSave(const char* format);

    DocFolders folders;
    ModalAnswer answer;
    QString received;

private:
    std::chrono::steady_clock::time_point m_start;
    static std::unique_ptr<kovrel_testing::TempDir> s_sources;
    static std::unique_ptr<kovrel_testing::TempDir> s_findings;
};

std::unique_ptr<kovrel_testing::TempDir> Modes::s_sources;
std::unique_ptr<kovrel_testing::TempDir> Modes::s_findings;

void Modes::checkProcessing(bool jpegBw, bool removeBackground)
{
    const QByteArray before = readAll(received);
    ImageProcess document;
    const Processed r = process(document, jpegBw, removeBackground);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.pages, facts().pages);
    ASSERT_EQ(document.m_listImages.size(), facts().pages);

    switch (facts().kind) {
    case Kind::BlackAndWhite:
        // A black-and-white scan has no background to remove, and the JPEG tool's black and white takes JPEGs
        // only: its pages keep every pixel, and the received file stays a scan with those pixels.
        EXPECT_TRUE(pagesHoldTheScan(document, source(doc())));
        EXPECT_TRUE(samePixels(source(doc()), received));
        break;
    case Kind::Jpeg:
    case Kind::JpegTiff: {
        if (!removeBackground && !(jpegBw && facts().kind == Kind::Jpeg)) {
            EXPECT_EQ(readAll(received), before);
        }
        for (int i = 0; i < document.m_listImages.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const PageLevels page(document.m_listImages.at(i).strImagePath);
            ASSERT_TRUE(page.valid());
            const QPoint background = backgroundPoint(page);
            const QPoint block = blockPoint(page);
            EXPECT_LT(page.level(block.x(), block.y()), 80);  // the dark block stays in every mode
            if (removeBackground || (jpegBw && facts().kind == Kind::Jpeg)) {
                EXPECT_GT(page.level(background.x(), background.y()), 240);  // the background went white
            } else {
                EXPECT_LT(page.level(background.x(), background.y()), 225);  // the bands as scanned
            }
            if (jpegBw && facts().kind == Kind::Jpeg) {
                EXPECT_LT(greyShare(page), 0.01);  // black and white but for JPEG's losses at the edges
            }
        }
        break;
    }
    case Kind::Pdf: {
        if (!removeBackground) {
            EXPECT_EQ(readAll(received), before);
        }
        // A page of text on white: the white stays, and so does the text.
        const PageLevels page(document.m_listImages.first().strImagePath);
        ASSERT_TRUE(page.valid());
        EXPECT_GT(page.level(page.width - 5, page.height - 5), 240);
        int64_t dark = 0;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x)
                dark += page.dark(x, y);
        }
        EXPECT_GT(dark, 1000);
        break;
    }
    }
}

void Modes::checkRotation()
{
    ImageProcess document;
    ASSERT_EQ(open(document), facts().pages);
    const tagTImageInfo before = document.m_listImages.first();
    const PageLevels original(before.strImagePath);
    ASSERT_TRUE(original.valid());
    ASSERT_TRUE(document.Rotate(2, 0));
    const tagTImageInfo after = document.m_listImages.first();
    EXPECT_EQ(after.nWidth, before.nHeight);
    EXPECT_EQ(after.nHeight, before.nWidth);
    EXPECT_EQ(after.nRotate, before.nRotate + 90);
    const PageLevels turned(after.strImagePath);
    ASSERT_TRUE(turned.valid()) << after.strImagePath;
    ASSERT_EQ(turned.width, original.height);
    ASSERT_EQ(turned.height, original.width);
    EXPECT_EQ(turned.bits(), original.bits());
    // Turned clockwise: (x, y) goes to (height - 1 - y, x). Checked on a grid of points and on every dark
    // pixel of the page's first rows that hold one.
    int checked = 0;
    for (int y = 0; y < original.height; y += original.height / 64 + 1) {
        for (int x = 0; x < original.width; x += original.width / 64 + 1) {
            ASSERT_EQ(turned.level(original.height - 1 - y, x), original.level(x, y)) << x << ", " << y;
            ++checked;
        }
    }
    int darkRows = 0;
    for (int y = 0; y < original.height && darkRows < 20; ++y) {
        bool any = false;
        for (int x = 0; x < original.width; ++x) {
            if (original.dark(x, y)) {
                any = true;
                ASSERT_TRUE(turned.dark(original.height - 1 - y, x)) << x << ", " << y;
            }
        }
        darkRows += any;
    }
    EXPECT_GT(darkRows, 0);
    EXPECT_GT(checked, 1000);
}

// The OCR road of the receiver: the current page to text, in the receiver's language.
class OcrPrograms {
public:
    OcrPrograms()
    {
        const std::string root = m_root.path();
        QDir().mkpath(QString::fromStdString(root + "/opt/kovrel/com.kovrel.kovrel/share"));
        QDir().mkpath(QString::fromStdString(root + "/opt/apps/com.kovrel.kovrel/files/bin"));
        QFile::link("/usr/bin/tesseract", QString::fromStdString(root + "/opt/kovrel/com.kovrel.kovrel/share/tesseract"));
        QString tessdata = "/usr/share/tesseract-ocr/5/tessdata";
        if (!QFileInfo(tessdata).isDir())
            tessdata = "/usr/share/tesseract-ocr/4.00/tessdata";
        QFile::link(tessdata, QString::fromStdString(root + "/opt/kovrel/com.kovrel.kovrel/share/tessdata"));
        QFile::link(asanTool(), QString::fromStdString(root + "/opt/apps/com.kovrel.kovrel/files/bin/kovrel_jpegtool"));
        setenv("KOVREL_ROOT", root.c_str(), 1);
        ConfigurePath();
    }
    ~OcrPrograms()
    {
        unsetenv("KOVREL_ROOT");
        g_strtoolname = asanTool();
    }

private:
    kovrel_testing::TempDir m_root{"kovrel-root"};
};

void Modes::checkOcr()
{
    ImageProcess document;
    ASSERT_EQ(open(document), facts().pages);
    // Opened first: a PDF's pages come from the machine's Ghostscript, which the OCR programs' root does not hold.
    OcrPrograms programs;
    const QString text = folders.in("page.txt");
    tagSaveImagePara para;
    para.nPageCount = 1;
    para.strOutPath = text;
    para.strFormat = "txt";
    para.ocrPage = document.m_listImages.first();
    para.listImages = {para.ocrPage};
    SaveImageThread job;
    job.SetSaveInfo(para);
    ASSERT_EQ(job.SaveImage(), 1) << folders.log();
    ASSERT_TRUE(QFileInfo::exists(text));
    const QString found = QString::fromUtf8(readAll(text));
    std::cout << "  OCR text: " << found.simplified().left(80) << "\n";
    if (facts().ocrText != nullptr) {
        EXPECT_TRUE(found.contains(facts().ocrText)) << found;
    }
}

void Modes::checkSave(const char* format)
{
    ImageProcess document;
    ASSERT_EQ(open(document), facts().pages);
    // The save's limits grown by the slowdown the opening met.
    scansvr_test::growOutsideProgramLimits();
    const int pages = facts().pages;
    const QString folder = folders.in("saved");
    ASSERT_TRUE(QDir().mkpath(folder));
    std::string out;
    const QString f = format;
    if (f == "PDF") {
        const QString pdf = folder + "/out.pdf";
        ASSERT_TRUE(document.saveFile(pdf, "PDF"));
        ASSERT_EQ(run({"pdfinfo", str(pdf)}, &out), 0) << out;
        EXPECT_TRUE(QRegularExpression(QString("(^|\\n)Pages: +%1\\n").arg(pages))
                        .match(QString::fromStdString(out))
                        .hasMatch())
            << out;
        EXPECT_EQ(run({"qpdf", "--check", str(pdf)}, &out), 0) << out;
    } else if (f == "OFD") {
        const QString ofd = folder + "/out.ofd";
        ASSERT_TRUE(document.saveFile(ofd, "OFD"));
        ASSERT_EQ(run({"unzip", "-t", str(ofd)}, &out), 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
        ASSERT_EQ(run({"zipinfo", "-1", str(ofd)}, &out), 0);
        const QStringList entries = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(entries.filter("/Content.xml").size(), pages);
        EXPECT_EQ(entries.filter("Doc_0/Res/").filter(".jp").size(), pages);
    } else if (f == "TIFF") {
        const QString tiff = folder + "/out.tiff";
        ASSERT_TRUE(document.saveFile(tiff, "TIFF"));
        EXPECT_EQ(run({"tiffinfo", str(tiff)}, &out), 0) << out;
        EXPECT_EQ(tiffPages(tiff), pages);
        if (facts().kind == Kind::BlackAndWhite) {
            EXPECT_TRUE(samePixels(source(doc()), tiff));
        }
    } else {
        const QString jpeg = folder + "/out.jpg";
        ASSERT_TRUE(document.saveFile(jpeg, "JPG"));
        const QStringList made = QDir(folder).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(made.size(), pages) << made.join(", ");
        for (int i = 0; i < pages; ++i) {
            const QString name = pages == 1 ? QString("out.jpg") : QString("out_%1.jpg").arg(i);
            const tagTImageInfo& page = document.m_listImages.at(i);
            ASSERT_EQ(run({"rdjpgcom", "-verbose", str(folder + "/" + name)}, &out), 0) << name << out;
            EXPECT_NE(out.find("JPEG image is " + std::to_string(page.nWidth) + "w * " + std::to_string(page.nHeight) +
                               "h"),
                      std::string::npos)
                << name << out;
            EXPECT_EQ(run({"djpeg", "-scale", "1/8", "-outfile", "/dev/null", str(folder + "/" + name)}, &out), 0)
                << name << out;
        }
    }
}

TEST_P(Modes, EveryDocumentInEveryMode)
{
    switch (mode()) {
    case Mode::Plain:
        checkProcessing(false, false);
        break;
    case Mode::RemoveBackground:
        checkProcessing(false, true);
        break;
    case Mode::JpegBw:
        checkProcessing(true, false);
        break;
    case Mode::Both:
        checkProcessing(true, true);
        break;
    case Mode::Rotation:
        checkRotation();
        break;
    case Mode::Ocr:
        checkOcr();
        break;
    case Mode::SavePdf:
        checkSave("PDF");
        break;
    case Mode::SaveOfd:
        checkSave("OFD");
        break;
    case Mode::SaveTiff:
        checkSave("TIFF");
        break;
    case Mode::SaveJpeg:
        checkSave("JPG");
        break;
    }
}

std::string rowName(const ::testing::TestParamInfo<std::tuple<Doc, Mode>>& info)
{
    std::string mode;
    for (const ModeFacts& m : kModes) {
        if (m.mode == std::get<1>(info.param))
            mode = m.id;
    }
    return std::string(factsOf(std::get<0>(info.param)).id) + "_" + mode;
}

INSTANTIATE_TEST_SUITE_P(Table, Modes,
                         ::testing::Combine(::testing::Values(Doc::Typed200, Doc::Typed300, Doc::Typed600, Doc::Duplex,
                                                              Doc::Sparse, Doc::A3, Doc::GreyJpeg, Doc::ColourJpeg,
                                                              Doc::JpegTiff, Doc::Pdf),
                                            ::testing::Values(Mode::Plain, Mode::RemoveBackground, Mode::JpegBw,
                                                              Mode::Both, Mode::Rotation, Mode::Ocr, Mode::SavePdf,
                                                              Mode::SaveOfd, Mode::SaveTiff, Mode::SaveJpeg)),
                         rowName);

}  // namespace
