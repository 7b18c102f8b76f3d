// Test helpers of the save job: private world, page files, jobs on the real pool, stand-in engines.
#include "SaveJobSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "../ScanDriver/TempSpace.h"
#include "Util/AppPaths.h"
#include "Util/ImageProcessUtils.h"
#include "Util/Logger.h"
#include "common/ThreadPool.h"
#include "WriterFixtures.h"
#include "testing/Waits.h"

namespace savejob_test {

namespace {

// Filled in once by runTests and linkEngine before the first test starts; the tests read it
// through world(), which hands out a const reference, so no test can change it for the next one.
World g_world;

bool makeFolder(const std::string& path)
{
    return QDir().mkpath(QString::fromStdString(path));
}

// The Debian language data folder of the OCR engine.
QString systemTessdata()
{
    // A missing folder gives an empty list, so the loop is skipped and the result is empty. QDir
    // sorts by name, so with several installed versions the first one that holds eng.traineddata
    // is taken.
    const QStringList versions = QDir(QStringLiteral("/usr/share/tesseract-ocr")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& version : versions) {
        const QString folder = QStringLiteral("/usr/share/tesseract-ocr/%1/tessdata").arg(version);
        if (QFileInfo::exists(folder + QStringLiteral("/eng.traineddata")))
            return folder;
    }
    return QString();
}

// The real engine and its language data at the install paths under the root.
void linkEngine()
{
    // symlink makes no folders, so the engine's parent folder and the data folder have to exist
    // before anything is linked into them.
    makeFolder(QFileInfo(g_OcrProcPath).path().toStdString());
    makeFolder(g_OcrDataPath.toStdString());
    if (symlink("/usr/bin/tesseract", QFile::encodeName(g_OcrProcPath).constData()) != 0)
        ADD_FAILURE() << "cannot link the OCR engine at " << g_OcrProcPath.toStdString();
    const QString data = systemTessdata();
    // Each entry is linked by itself, subfolders included, so the data folder under the root stays
    // a real folder of its own to which a test can add files without touching the system's data.
    for (const QString& name : QDir(data).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray from = QFile::encodeName(data + QLatin1Char('/') + name);
        const QByteArray to = QFile::encodeName(g_OcrDataPath + QLatin1Char('/') + name);
        symlink(from.constData(), to.constData());
    }
    g_world.engine = g_OcrProcPath.toStdString();
}

}  // namespace

const World& world()
{
    return g_world;
}

// Builds the world in a fixed order: mount namespace, folders, environment, application, paths,
// data folder, engine, tests. Each step uses what the earlier ones left, so a new step has to go
// after whatever it reads.
int runTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Error records of the tests stay out of the machine's system log.
    Logger::getLogger()->setSyslogSink([](const char*) {});
    // Before any thread starts: the pool's workers then share the private mounts.
    g_world.privateMounts = job_test::enterMountNamespace(&g_world.mountsWhy);
    // Static, so the folder object outlives the application object and everything else in this
    // function and goes only at program exit.
    static kovrel_testing::TempDir base("kovrel-savejob");
    g_world.root = base.file("root");
    g_world.tmp = base.file("tmp");
    makeFolder(g_world.root);
    makeFolder(g_world.tmp);
    // Sets the exact mode whatever umask the program was started with.
    chmod(g_world.tmp.c_str(), 0700);
    // The environment is changed while there is still one thread, since setenv is not thread-safe,
    // and before the application and ConfigurePath get a chance to read it.
    setenv("KOVREL_ROOT", g_world.root.c_str(), 1);
    setenv("TMPDIR", g_world.tmp.c_str(), 1);

    QGuiApplication app(argc, argv);
    // The g_ path variables are read from here on, by the lines below, linkEngine and the
    // fixture's TearDown, so this call has to come before all of them.
    ConfigurePath();
    // The shared data root exists in an install; the per-user folder is made in it.
    makeFolder(QFileInfo(g_DataPath).path().toStdString());
    CreateDataPath();
    linkEngine();
    return RUN_ALL_TESTS();
}

// Draws in RGB888 whatever the wanted format and converts once at the end, so the three kinds of
// page come from the same drawing code.
QImage pagePicture(int width, int height, QImage::Format format, const QStringList& words, const QString& family)
{
    QImage picture(width, height, QImage::Format_RGB888);
    if (words.isEmpty()) {
        // The seed comes from the size, so a size always gives the same picture and another size
        // usually another one: 240 by 180 gives 240 * 31 + 180 = 7620.
        picture = writers_test::patternImage(width, height, QImage::Format_RGB888, static_cast<unsigned>(width * 31 + height));
    } else {
        // A new QImage has undefined pixels, so the white has to be painted before the text.
        picture.fill(Qt::white);
        QPainter painter(&picture);
        QFont font(family);
        font.setPixelSize(56);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The y value is the baseline: the first line sits at 90 and the second at 180, so two
        // lines of 56 pixel letters fit a page 240 high.
        for (int k = 0; k < words.size(); ++k)
            painter.drawText(40, 90 + 90 * k, words.at(k));
    }
    if (format == QImage::Format_RGB888)
        return picture;
    // Black and white by threshold, as the scanner's pages are: no dither dots around the letters.
    return picture.convertToFormat(format, format == QImage::Format_Mono ? Qt::MonoOnly | Qt::ThresholdDither
                                                                         : Qt::AutoColor);
}

// Turns every picture into RGB first and then derives the stored pixels and the record's colour
// mode from the format the picture came in with, so record and file describe the same kind of
// page.
kovrel::ImageInfo pageFile(const QImage& picture, const std::string& path, const QString& name, int dpi)
{
    // Must stay alive as long as view, which points into its pixels and copies nothing.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // The row step is passed on because QImage pads rows to a multiple of four bytes: a row of 250
    // pixels holds 750 bytes of colour but takes 752. Without the step such a picture would come
    // out slanted.
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                 static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat bgr;
    // OpenCV's image functions take colour as blue, green, red.
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    kovrel::ImageInfo info;
    info.name = name;
    info.filePath = QString::fromStdString(path);
    info.width = static_cast<std::uint32_t>(rgb.width());
    info.height = static_cast<std::uint32_t>(rgb.height());
    info.resolution = kovrel::Resolution(static_cast<unsigned short>(dpi));
    cv::Mat pixels = bgr;
    // Looks at the original picture, since rgb has lost the difference between colour, grey and
    // black and white.
    switch (picture.format()) {
    case QImage::Format_Grayscale8:
        info.colorMode = kovrel::ColorMode::Gray;
        cv::cvtColor(bgr, pixels, cv::COLOR_BGR2GRAY);
        info.bytesPerLine = info.width;
        break;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        info.colorMode = kovrel::ColorMode::BlackWhite;
        cv::cvtColor(bgr, pixels, cv::COLOR_BGR2GRAY);
        // Values above 128 become 255 and the rest 0. The matrix still has one byte per pixel
        // here, while the record below counts packed bits.
        cv::threshold(pixels, pixels, 128, 255, cv::THRESH_BINARY);
        // Eight pixels to a byte, rounded up: 700 pixels need 87.5 bytes, so (700 + 7) / 8 gives
        // 88.
        info.bytesPerLine = (info.width + 7) / 8;
        break;
    default:
        info.colorMode = kovrel::ColorMode::Color;
        info.bytesPerLine = info.width * 3;
        break;
    }
    ImageProcessUtils::save2BMP(pixels, info);
    return info;
}

// The job lives on the calling thread and works on a pool thread. Its signals come back through
// the connections below, which fill the shared state while this thread turns its event loop. The
// caller gets a copy of that state, also when the time limit ran out.
JobRun runJob(const kovrel::SaveImageInfo& info, const JobHooks& hooks, int limitMs)
{
    // Shared with the connections, which may outlive this call when a job hangs.
    struct State {
        JobRun run;
        JobHooks hooks;
    };
    auto state = std::make_shared<State>();
    state->hooks = hooks;

    // Has no parent: the saveFinished connection below deletes it. A job that never finishes is
    // left alone, because the worker may still be using it.
    auto* job = new kovrel::SaveImgProcess();
    job->setSaveInfo(info);
    if (hooks.cancelBeforeStart)
        job->onCancel();
    // The worker stands still until this thread has run the lambda, so a page is recorded, and
    // onPage is through, before the job goes on. The job must run on another thread than this one,
    // or the emit would wait for itself forever.
    QObject::connect(
        job, &kovrel::SaveImgProcess::currSavePage_sig, job,
        [state, job](int page) {
            state->run.pages.push_back(page);
            if (state->hooks.onPage)
                state->hooks.onPage(job, page);
        },
        Qt::BlockingQueuedConnection);
    // Connected second, and slots run in the order they were connected, so a page is already in
    // run.pages when onPageWorker gets it. A hook that throws on page 2 therefore still leaves 1
    // and 2 recorded. Without a hook there is no connection, as calling an empty function would
    // throw.
    if (hooks.onPageWorker) {
        QObject::connect(
            job, &kovrel::SaveImgProcess::currSavePage_sig, job,
            [state, job](int page) { state->hooks.onPageWorker(job, page); }, Qt::DirectConnection);
    }
    // Emitted on the worker but delivered as an event to the job's own thread, so result and
    // finished are written and read on this thread and need no lock.
    QObject::connect(job, &kovrel::SaveImgProcess::saveFinished, job, [state](int result) {
        state->run.result = result;
        state->run.finished = true;
    });
    QObject::connect(job, &kovrel::SaveImgProcess::saveFinished, job, &QObject::deleteLater);
    ThreadPool::instance().enqueue([job]() { job->onSave(); });

    // Wakes the loop regularly so that the time limit and whileWaiting are checked.
    QTimer tick;
    // WaitForMoreEvents sleeps until an event comes. With a silent job the tick is the only one,
    // so the checks run about every 20 ms.
    tick.start(20);
    bool waiting = static_cast<bool>(hooks.whileWaiting);
    kovrel_testing::waitForStateWith("the save job finished", [&] { return state->run.finished; }, limitMs, [&] {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Finished is tested before the hook because a finished job is due for deletion and must
        // not be handed out any more. Once the hook returns true it is not called again.
        if (waiting && !state->run.finished && hooks.whileWaiting(job))
            waiting = false;
    });
    // The deferred deletion of a finished job.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(state->run.finished) << "the job did not finish within " << limitMs << " ms";
    return state->run;
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    // Hidden and System bring in dot files and dangling links as well, so a forgotten temporary
    // file cannot escape the folder checks. The order is by character code with case kept, which
    // for plain ASCII names is that of std::sort, used on the expected lists.
    const QStringList entries = QDir(QString::fromStdString(folder))
                                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Name);
    for (const QString& entry : entries)
        names.push_back(entry.toStdString());
    return names;
}

std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const std::string& name : folderNames(folder)) {
        // A name shorter than the prefix compares unequal, and an empty prefix matches every name.
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    return names;
}

std::string writeEngine(const std::string& folder, const std::string& name, const std::string& body)
{
    const std::string path = folder + "/" + name;
    kovrel_testing::writeFile(path, "#!/bin/sh\n" + body);
    // The kernel starts the script through its first line only when the execute bit is set.
    chmod(path.c_str(), 0755);
    return path;
}

int pdfPages(const std::string& pdf)
{
    const auto run = writers_test::tool({"pdfinfo", pdf});
    if (run.status != 0)
        return -1;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Skips the six characters of the label; atoi passes over the blanks that line up the
        // value.
        if (line.compare(0, 6, "Pages:") == 0)
            return std::atoi(line.c_str() + 6);
    }
    return -1;
}

int tiffDirectories(const std::string& tiff)
{
    const auto run = writers_test::tool({"tiffinfo", tiff});
    if (run.status != 0)
        return -1;
    int count = 0;
    // Counts the heading tiffinfo prints for each directory, searching on from one character
    // behind the last hit.
    for (size_t at = run.out.find("TIFF Directory at offset"); at != std::string::npos;
         at = run.out.find("TIFF Directory at offset", at + 1))
        ++count;
    return count;
}

// Two separate checks: unzip tests the stored checksums of the entries, the second call the XML
// inside them.
void expectPackageValid(const std::string& zip, const std::string& scratch)
{
    const auto test = writers_test::tool({"unzip", "-t", zip});
    EXPECT_EQ(test.status, 0) << zip << ": " << test.out;
    writers_test::expectPartsWellFormed(zip, scratch);
}

int countEntries(const std::string& zip, const std::string& prefix, const std::string& end)
{
    int count = 0;
    for (const std::string& name : writers_test::zipEntries(zip)) {
        // The length test keeps prefix and end from sharing characters and the subtraction below
        // from wrapping. With "Doc_0/Pages/Page_" and "/Content.xml" a name needs at least 17 + 12
        // = 29 characters.
        if (name.size() >= prefix.size() + end.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            ++count;
    }
    return count;
}

std::string pdfText(const std::string& pdf)
{
    // The dash sends the text to standard output, where tool picks it up.
    return writers_test::tool({"pdftotext", pdf, "-"}).out;
}

std::string lower(std::string text)
{
    // Goes through unsigned char because tolower is undefined for the negative values a plain char
    // can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const std::vector<QStringList>& pageWords()
{
    static const std::vector<QStringList> words = {
        {QStringLiteral("HARBOUR"), QStringLiteral("lantern")},
        {QStringLiteral("meadow"), QStringLiteral("PUZZLE")},
        {QStringLiteral("violet"), QStringLiteral("RIVER")},
    };
    return words;
}

// Also runs after a test that failed or returned early. The pages folder must hold exactly the
// names in m_pageNames, so a test that puts another file there either adds its name or removes it
// before it ends.
void SaveJobTest::TearDown()
{
    for (const char* prefix : {"kovrel-save-", "kovrel-ofd-", "kovrel-xps-"})
        EXPECT_TRUE(namesStartingWith(world().tmp, prefix).empty()) << prefix << " left in " << world().tmp;
    std::vector<std::string> expected = m_pageNames;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderNames(m_pages.path()), expected) << "input images left beside the pages";
    EXPECT_TRUE(namesStartingWith(g_DataPath.toStdString(), "list").empty()) << "list file left";
}

// Gives usable defaults for every test; a test that needs another folder, name or a push save
// changes the returned copy.
kovrel::SaveImageInfo SaveJobTest::request(int format, bool merge, const QList<kovrel::ImageInfo>& pages) const
{
    kovrel::SaveImageInfo info;
    info.savePath = QString::fromStdString(m_save.path());
    info.mergeName = QStringLiteral("merged");
    info.format = format;
    info.merge = merge;
    info.quality = 80;
    info.ocrLang = 1;
    info.images = pages;
    return info;
}

QList<kovrel::ImageInfo> SaveJobTest::textPages()
{
    struct Page {
        int width, height;
        QImage::Format format;
    };
    // Each kind takes another branch of pageFile, and no two sizes are equal, so pages that change
    // places in a merged document show up in the size checks.
    const Page kinds[] = {
        {760, 260, QImage::Format_RGB888},
        {720, 250, QImage::Format_Grayscale8},
        {700, 240, QImage::Format_Mono},
    };
    QList<kovrel::ImageInfo> pages;
    for (int i = 0; i < 3; ++i) {
        // Gives 1700000000010.bmp to 1700000000012.bmp. patternPages starts at 1700000000110.bmp,
        // so both sets can lie in the same folder.
        const std::string file = "17000000000" + std::to_string(10 + i) + ".bmp";
        m_pageNames.push_back(file);
        pages.append(pageFile(pagePicture(kinds[i].width, kinds[i].height, kinds[i].format, pageWords()[i]),
                              m_pages.file(file), QStringLiteral("page_%1").arg(i + 1)));
    }
    return pages;
}

QList<kovrel::ImageInfo> SaveJobTest::patternPages(int count)
{
    QList<kovrel::ImageInfo> pages;
    for (int i = 0; i < count; ++i) {
        const std::string file = "17000000001" + std::to_string(10 + i) + ".bmp";
        m_pageNames.push_back(file);
        // Colour and grey take turns, beginning with colour, and the width grows by 8 a page (240,
        // 248, 256), which also gives each page another pattern.
        const QImage::Format format = i % 2 == 0 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
        pages.append(pageFile(pagePicture(240 + 8 * i, 180, format), m_pages.file(file),
                              QStringLiteral("scan_%1").arg(i + 1), 150));
    }
    return pages;
}

}  // namespace savejob_test
