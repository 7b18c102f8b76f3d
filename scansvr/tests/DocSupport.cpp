// Helpers of the document tests: private data folder with the real JPEG tool, inputs made by cjpeg, tiffcp and Ghostscript.
#include "DocSupport.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <utility>

#include "Common/Globals.h"
#include "TestSupport.h"
#include "scansim/ScanSim.h"
#include "testing/TestEnv.h"
#include "testing/TestImages.h"

namespace scansvr_test {

DocFolders::DocFolders()
    : m_input("kovrel-input")
{
    ensureApp();
    useDataFolder(m_dir.path());
    kovrel_testing::writeFile(m_dir.file("kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=true\n");
    g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool"));
}

QString DocFolders::in(const QString& name) const
{
    return QString::fromStdString(m_input.path()) + "/" + name;
}

QString DocFolders::log() const
{
    return QString::fromUtf8(readAll(data() + "/KovrelScanServerLog.txt"));
}

int run(const std::vector<std::string>& argv, std::string* out)
{
    return runServed(argv, out, 120);
}

std::string str(const QString& text)
{
    return text.toStdString();
}

namespace {

// Colour bands (or grey) with a dark block in the upper middle.
kovrel_testing::Pixels bandsWithBlock(int width, int height, bool grey)
{
    kovrel_testing::Pixels px;
    px.width = width;
    px.height = height;
    px.channels = grey ? 1 : 3;
    px.data.reserve(static_cast<std::size_t>(width) * height * px.channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool dark = x > width / 4 && x < width / 2 && y > height / 4 && y < height / 3;
            px.data.push_back(static_cast<std::uint8_t>(dark ? 10 : 200 + (x * 50 / width)));
            if (!grey) {
                px.data.push_back(static_cast<std::uint8_t>(dark ? 10 : 230));
                px.data.push_back(static_cast<std::uint8_t>(dark ? 10 : 180 + (y * 70 / height)));
            }
        }
    }
    return px;
}

}  // namespace

bool writePpm(const QString& path, int width, int height, bool grey)
{
    return kovrel_testing::writePnm(str(path), bandsWithBlock(width, height, grey));
}

bool makeJpeg(const QString& path, int width, int height, bool grey, int dpi)
{
    return kovrel_testing::writeImage(str(path), bandsWithBlock(width, height, grey), kovrel_testing::ImageFormat::Jpeg,
                                      dpi, 85);
}

bool makeClaimingJpeg(const QString& path, int width, int height)
{
    const scansim::Bytes jpeg = scansim::makeClaimingJpeg(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1);
    return writeAll(path, QByteArray(reinterpret_cast<const char*>(jpeg.data()), static_cast<int>(jpeg.size())));
}

bool makePdf(const QString& path, const QStringList& texts, bool landscape)
{
    QByteArray ps = "%!PS\n/Helvetica findfont 48 scalefont setfont\n";
    for (const QString& text : texts) {
        if (landscape)
            ps += "<< /PageSize [842 595] >> setpagedevice\n";
        ps += "72 400 moveto (" + text.toLatin1() + ") show showpage\n";
    }
    const QString source = path + ".ps";
    if (!writeAll(source, ps))
        return false;
    QString output = path;
    output.replace("%", "%%");  // not a page template
    const int status = run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                            "-sPAPERSIZE=a4", "-o", str(output), str(source)});
    QFile::remove(source);
    return status == 0;
}

bool makeTiff(const QString& path, int pages, int width, int height)
{
    std::vector<std::string> argv{"tiffcp"};
    QStringList parts;
    for (int i = 0; i < pages; ++i) {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(QColor(230 - 40 * i, 220, 200));
        image.setDotsPerMeterX(11811);
        image.setDotsPerMeterY(11811);
        const QString ppm = path + QString(".%1.ppm").arg(i);
        const QString tif = path + QString(".%1.tif").arg(i);
        if (!image.save(ppm, "PPM"))
            return false;
        // ImageMagick makes the single pages; tiffcp joins them.
        if (run({"convert", str(ppm), "-density", "300", "-units", "PixelsPerInch", str(tif)}) != 0)
            return false;
        QFile::remove(ppm);
        argv.push_back(str(tif));
        parts << tif;
    }
    argv.push_back(str(path));
    const bool ok = run(argv) == 0;
    for (const QString& part : parts)
        QFile::remove(part);
    return ok;
}

RecordingTool::RecordingTool(double slowSeconds)
{
    std::string body = "[ \"$2\" = TIFF ] && [ \"${3##*.}\" = txt ] && cp \"$3\" \"$FAKE_DIR/list.copy\"\n";
    if (slowSeconds > 0) {
        body += "echo \"S $(date +%s%3N)\" >> \"$FAKE_DIR/times\"\nsleep " + std::to_string(slowSeconds) + "\n\"" +
                kovrel_testing::programPath("kovrel_jpegtool") + "\" \"$@\"\nstatus=$?\n" +
                "echo \"E $(date +%s%3N)\" >> \"$FAKE_DIR/times\"\nexit $status\n";
    } else {
        body += "exec \"" + kovrel_testing::programPath("kovrel_jpegtool") + "\" \"$@\"\n";
    }
    stubs.add("kovrel_jpegtool", body);
    g_strtoolname = QString::fromStdString(stubs.folder() + "/kovrel_jpegtool");
}

RecordingTool::~RecordingTool()
{
    g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool"));
}

QString RecordingTool::listCopy() const
{
    return QString::fromUtf8(readAll(QString::fromStdString(stubs.folder() + "/list.copy")));
}

QString RecordingTool::calls() const
{
    return QString::fromStdString(stubs.calls());
}

int RecordingTool::mostAtOnce() const
{
    return scansvr_test::mostAtOnce(QString::fromUtf8(readAll(QString::fromStdString(stubs.folder() + "/times"))));
}

int mostAtOnce(const QString& log)
{
    std::vector<std::pair<long long, int>> events;
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ');
        if (parts.size() == 2)
            events.emplace_back(parts[1].toLongLong(), parts[0] == "S" ? 1 : -1);
    }
    // Ends before starts at the same millisecond.
    std::sort(events.begin(), events.end());
    int now = 0, most = 0;
    for (const auto& event : events) {
        now += event.second;
        most = std::max(most, now);
    }
    return most;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

}  // namespace scansvr_test
