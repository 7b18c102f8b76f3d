// Helpers of the document tests: private data folder with the real JPEG tool, inputs made by cjpeg, tiffcp and Ghostscript.
#include "DocSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <iterator>
#include <utility>

#include "Common/Globals.h"
#include "TestSupport.h"
#include "scansim/ScanSim.h"
#include "testing/TestEnv.h"
#include "testing/TestImages.h"

namespace scansvr_test {

// Changes process-wide settings as well as its own folders. Nothing is undone when the object
// ends, so g_strtoolname goes on naming the build's tool until other code sets it.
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
    // Only joins the path. For a name such as "out/a.jpg" the caller has to create the folder
    // "out" first.
    return QString::fromStdString(m_input.path()) + "/" + name;
}

QString DocFolders::log() const
{
    // A log that does not exist yet reads as an empty string, because readAll returns nothing for
    // a file it cannot open.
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
    // The cast comes first so that the whole product is computed as size_t. As int, 30000 x 30000
    // x 3 = 2,700,000,000 would overflow.
    px.data.reserve(static_cast<std::size_t>(width) * height * px.channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // All bounds are exclusive: at 1700 x 2200 the block covers x 426 to 849 and y 551 to
            // 732. A very low image can have no block: at height 20, y would have to lie between 5
            // and 6.
            const bool dark = x > width / 4 && x < width / 2 && y > height / 4 && y < height / 3;
            // The ramp stays within a byte: x * 50 / width is at most 49, so the value runs from
            // 200 to 249. The third channel likewise runs from 180 to 249 down the page.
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
        // 842 x 595 points is A4 on its side. It overrides the upright A4 that the command line
        // sets as the default.
        if (landscape)
            ps += "<< /PageSize [842 595] >> setpagedevice\n";
        // The text goes between PostScript's string parentheses unescaped, so callers pass Latin-1
        // text without backslashes or unpaired parentheses.
        ps += "72 400 moveto (" + text.toLatin1() + ") show showpage\n";
    }
    const QString source = path + ".ps";
    if (!writeAll(source, ps))
        return false;
    // Only the -o argument is escaped: "50%.pdf" is passed as "50%%.pdf", and Ghostscript writes
    // "50%.pdf". The source is an input name and stays as it is.
    QString output = path;
    output.replace("%", "%%");  // not a page template
    const int status = run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                            "-sPAPERSIZE=a4", "-o", str(output), str(source)});
    // Removed before the status is looked at, so a failed run leaves no source behind either.
    QFile::remove(source);
    return status == 0;
}

namespace {

// The pages of the scans in PostScript. A letter: a heading and eight lines of text. Its back: a speck of dust
// and the faint shadow of the sheet's edge, as a scanner sees an empty side.
const char kLetterPages[] = R"(
/letter { /Times-Bold findfont 14 scalefont setfont 72 740 moveto (Letter ) show 10 string cvs show
  /Times-Roman findfont 11 scalefont setfont
  0 1 7 { 72 exch 720 exch 28 mul sub moveto
    (The quarterly figures you asked for are enclosed; the totals agree with the ledger kept by our office.) show
  } for showpage } def
/typed { /Courier findfont 10 scalefont setfont 0 1 44 { /n exch def 54 740 n 15 mul sub moveto
    (Ref 2718 2818 ) show n 10 string cvs show ( - the goods listed below were received in good order.) show
  } for showpage } def
/back { 300 400 moveto 1.5 0 rlineto 0 1.5 rlineto -1.5 0 rlineto closepath fill
  0.2 setlinewidth 600 100 moveto 0 40 rlineto stroke showpage } def
)";

struct ScanRecipe {
    Scan scan;
    ScanFacts facts;
    const char* pages;  // PostScript drawing the pages, after kLetterPages
};

const ScanRecipe kScans[] = {
    {Scan::DuplexLetters, {"24-page duplex letters", 24, 5100, 6600, 600}, "1 1 12 { letter back } for"},
    {Scan::BlankBacks, {"12 nearly blank backs", 12, 5100, 6600, 600}, "1 1 12 { pop back } for"},
    {Scan::SparseForms, {"100 sparse pages", 100, 5100, 6600, 600},
     "/Times-Roman findfont 11 scalefont setfont 1 1 100 { /n exch def 72 720 moveto (Form ) show n 10 string cvs "
     "show 72 690 moveto (Received and filed; no further action is needed on this form.) show 72 676 moveto "
     "(Signed by the clerk on duty.) show 500 40 moveto n 10 string cvs show showpage } for"},
    {Scan::A3Sheet, {"A3 sheet at 1200 dpi", 1, 14032, 19843, 1200},
     "/Helvetica findfont 12 scalefont setfont 1 setlinewidth 28 28 786 1135 rectstroke 560 28 254 80 rectstroke "
     "570 90 moveto (Site plan, sheet 1 of 1, scale 1:200) show 0 1 20 { 40 exch 30 mul 1100 exch sub moveto "
     "(Note: all dimensions in millimetres unless stated otherwise.) show } for showpage"},
    {Scan::TypedAt200, {"typed page at 200 dpi", 1, 1700, 2200, 200}, "typed"},
    {Scan::TypedAt300, {"typed page at 300 dpi", 1, 2550, 3300, 300}, "typed"},
    {Scan::TypedAt600, {"typed page at 600 dpi", 1, 5100, 6600, 600}, "typed"},
};

// Each Scan value needs a row in kScans, since the search result is dereferenced without a check.
// The order of the rows does not matter.
const ScanRecipe& recipeOf(Scan scan)
{
    return *std::find_if(std::begin(kScans), std::end(kScans), [scan](const ScanRecipe& r) { return r.scan == scan; });
}

}  // namespace

ScanFacts scanFacts(Scan scan)
{
    return recipeOf(scan).facts;
}

bool makeScan(const QString& path, Scan scan)
{
    const ScanRecipe& recipe = recipeOf(scan);
    const QString source = path + ".ps";
    if (!writeAll(source, QByteArray("%!PS\n") + kLetterPages + recipe.pages + "\n"))
        return false;
    QString output = path;
    output.replace("%", "%%");  // not a page template
    const ScanFacts& f = recipe.facts;
    // With -g in pixels and -r in dpi the page size is exact. -o implies batch mode without
    // pauses, and a name without a page template collects all pages in one TIFF.
    const int status = run({"gs", "-q", "-dSAFER", "-sDEVICE=tiffg4", "-r" + std::to_string(f.dpi),
                            "-g" + std::to_string(f.width) + "x" + std::to_string(f.height), "-o", str(output),
                            str(source)});
    QFile::remove(source);
    return status == 0;
}

bool makeTiff(const QString& path, int pages, int width, int height)
{
    std::vector<std::string> argv{"tiffcp"};
    QStringList parts;
    for (int i = 0; i < pages; ++i) {
        QImage image(width, height, QImage::Format_RGB888);
        // Red tells the pages apart: 230, 190, 150 and so on. The sixth page gets 30; a seventh
        // would get -10, outside QColor's range, so six pages is the limit.
        image.fill(QColor(230 - 40 * i, 220, 200));
        // 11811 dots per metre x 0.0254 is 300 dpi. PPM has no field for a resolution, so convert
        // is given the density again.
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
    // tiffcp takes its last argument as the output, so the target follows the parts, which stand
    // in page order.
    argv.push_back(str(path));
    const bool ok = run(argv) == 0;
    for (const QString& part : parts)
        QFile::remove(part);
    return ok;
}

kovrel_testing::RunResult measuredTool(const QString& data, const QString& mode, const QString& input,
                                       const QString& output)
{
    kovrel_testing::RunSpec spec;
    spec.argv = {"prlimit", "--fsize=2147483648", kovrel_testing::programPath("kovrel_jpegtool"), str(data),
                 str(mode), str(input), str(output)};
    spec.resetOwnPeak = true;
    return kovrel_testing::run(spec);
}

QStringList outputsIn(const QString& folder)
{
    // The match is a case-sensitive substring of the file name, so "layout.tmp" counts too.
    return QDir(folder).entryList(QDir::Files).filter("out");
}

RecordingTool::RecordingTool(double slowSeconds)
{
    // $2 is the mode and $3 the input. The list is copied before the tool runs, because a save
    // leaves no list file in the working folder.
    std::string body = "[ \"$2\" = TIFF ] && [ \"${3##*.}\" = txt ] && cp \"$3\" \"$FAKE_DIR/list.copy\"\n";
    if (slowSeconds > 0) {
        // The shell has to outlive the tool to log the end, so there is no exec here. The tool's
        // status is saved at once, as the next echo would replace it.
        body += "echo \"S $(date +%s%3N)\" >> \"$FAKE_DIR/times\"\nsleep " + std::to_string(slowSeconds) + "\n\"" +
                kovrel_testing::programPath("kovrel_jpegtool") + "\" \"$@\"\nstatus=$?\n" +
                "echo \"E $(date +%s%3N)\" >> \"$FAKE_DIR/times\"\nexit $status\n";
    } else {
        body += "exec \"" + kovrel_testing::programPath("kovrel_jpegtool") + "\" \"$@\"\n";
    }
    stubs.add("kovrel_jpegtool", body);
    g_strtoolname = QString::fromStdString(stubs.folder() + "/kovrel_jpegtool");
}

// Puts back the build's tool, not the value found at construction, so a RecordingTool inside
// another ends the recording of both.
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
    // The qualified name is needed because the member hides the free function. Without slowSeconds
    // no times are logged and the result is 0.
    return scansvr_test::mostAtOnce(QString::fromUtf8(readAll(QString::fromStdString(stubs.folder() + "/times"))));
}

// Sweeps through the events in time order, adding 1 for a start and taking 1 off for an end. S 10,
// S 20, E 30, S 30, E 40, E 50 gives 1, 2, 1, 2, 1, 0, so the answer is 2. A run that never logged
// its end counts as under way to the last.
int mostAtOnce(const QString& log)
{
    std::vector<std::pair<long long, int>> events;
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(' ');
        // Lines without exactly two fields are skipped; a first field other than "S" counts as an
        // end.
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
    // A missing file and an empty one give the same result, so a test that must tell them apart
    // checks for existence itself.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    // Replaces any earlier content. The folder must exist, else the open fails and the result is
    // false.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

}  // namespace scansvr_test
