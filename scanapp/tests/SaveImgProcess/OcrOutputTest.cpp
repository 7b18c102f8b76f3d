// OCR output of the save job: the real OCR engine on pages with drawn words, the engine's
// command line, environment and list file, its failures, and cancels that kill it.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "SaveJobSupport.h"
#include "Util/AppPaths.h"
#include "Util/ImageFiles.h"
#include "WriterFixtures.h"

using kovrel::Format;
using kovrel::SaveImgProcess;
using savejob_test::fmt;
using savejob_test::JobHooks;
using savejob_test::JobRun;
using savejob_test::lower;
using savejob_test::runJob;
using savejob_test::world;
using writers_test::tool;

namespace {

// Splits at newlines, and a final newline adds no empty entry: "a\nb\n" gives two entries and an
// empty text gives none. EngineCommand relies on this to count exactly eight recorded arguments.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Tests that change the engine's path put the real one back afterwards.
class OcrTest : public savejob_test::SaveJobTest {
protected:
    // The path must be saved before a test body can change it, since useEngine and some tests
    // write straight to the global.
    void SetUp() override { m_engine = g_OcrProcPath; }
    void TearDown() override
    {
        g_OcrProcPath = m_engine;
        savejob_test::SaveJobTest::TearDown();
    }
    // Uses a stand-in engine for this test.
    std::string useEngine(const std::string& name, const std::string& body)
    {
        // The script goes into this test's own engine folder, and the global path then names it,
        // so the next job started runs it. Call it before runJob.
        const std::string path = savejob_test::writeEngine(m_engines.path(), name, body);
        g_OcrProcPath = QString::fromStdString(path);
        return path;
    }
    std::string record(const std::string& name) const { return m_engines.file(name); }

    kovrel_testing::TempDir m_engines{"savejob-engines"};
    QString m_engine;
};

// Values outside the known choices, here 5 and -1, must fall back to both languages, just as 2
// does, and not give an empty text.
TEST(OcrLanguage, TextOfEachChoice)
{
    const std::pair<int, const char*> cases[] = {
        {0, "chi_sim"}, {1, "eng"}, {2, "chi_sim+eng"}, {5, "chi_sim+eng"}, {-1, "chi_sim+eng"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaveImgProcess::getLang(c.first).toStdString(), c.second) << c.first;
}

TEST(OcrLanguage, RequestDefaults)
{
    // The push fast save leaves the language unset: both languages then.
    const kovrel::SaveImageInfo info;
    // By the table in the test above, 2 is "chi_sim+eng".
    EXPECT_EQ(info.ocrLang, 2);
    EXPECT_EQ(info.format, 0);
    EXPECT_EQ(info.quality, 75);
    // One check for five flags: it fails if any of them is true, but does not tell which.
    EXPECT_FALSE(info.merge || info.pushSave || info.autoOpen || info.autoDelete || info.overwriteAll);
    EXPECT_TRUE(info.images.isEmpty());
}

// ---------------------------------------------------------------------------
// The real engine, per page and merged.

struct EngineCase {
    Format format;
    bool merge;
    // Sets pushSave on the request; a good run then has to end in PushDone instead of Done.
    bool push;
};

// Never calls useEngine, so the path found at SetUp is the engine that runs.
class RealEngine : public OcrTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(RealEngine, DrawnWordsComeBack)
{
    const EngineCase c = GetParam();
    const QList<kovrel::ImageInfo> pages = textPages();
    kovrel::SaveImageInfo info = request(fmt(c.format), c.merge, pages);
    info.pushSave = c.push;
    const JobRun run = runJob(info);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, c.push ? SaveImgProcess::PushDone : SaveImgProcess::Done);
    // The merged run is one engine run: no page progress.
    EXPECT_EQ(run.pages, c.merge ? std::vector<int>{} : (std::vector<int>{1, 2, 3}));

    const bool pdf = c.format == Format::OcrPdf;
    const std::string suffix = pdf ? ".pdf" : ".txt";
    // Both the output and the drawn words are put in lower case before they are compared, so a
    // letter read in the wrong case does not fail the test. PDF text has to be extracted first; a
    // text file is read as it is.
    const auto textOf = [&](const std::string& file) {
        return lower(pdf ? savejob_test::pdfText(file) : kovrel_testing::readFile(file));
    };
    if (c.merge) {
        // The whole folder listing is compared, so a staged file or a per-page output left beside
        // the merged one fails too.
        EXPECT_EQ(savejob_test::folderNames(savePath()), std::vector<std::string>{"merged" + suffix});
        const std::string file = savePath() + "/merged" + suffix;
        if (pdf) {
            EXPECT_EQ(savejob_test::pdfPages(file), 3);
            EXPECT_EQ(tool({"qpdf", "--check", file}).status, 0);
        }
        // Every page's words, in page order.
        const std::string text = textOf(file);
        // Each search starts where the last match began, so a word found only before its
        // predecessor counts as missing. After a miss the position stays where it was, and the
        // remaining words are still checked.
        size_t at = 0;
        for (const QStringList& words : savejob_test::pageWords()) {
            for (const QString& word : words) {
                const size_t found = text.find(lower(word.toStdString()), at);
                EXPECT_NE(found, std::string::npos) << word.toStdString() << " in " << text;
                at = found == std::string::npos ? at : found;
            }
        }
        return;
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 3; ++i)
        expected.push_back("page_" + std::to_string(i) + suffix);
    EXPECT_EQ(savejob_test::folderNames(savePath()), expected);
    for (int i = 0; i < 3; ++i) {
        const std::string file = savePath() + "/" + expected[i];
        if (pdf) {
            EXPECT_EQ(savejob_test::pdfPages(file), 1);
        }
        const std::string text = textOf(file);
        // Looks for the words of all three pages in each file. For file i = 1, the words of page 1
        // must be there and those of pages 0 and 2 must not, which catches swapped or mixed pages.
        // It needs pages whose words do not occur inside one another's text.
        for (int k = 0; k < 3; ++k) {
            for (const QString& word : savejob_test::pageWords()[k]) {
                const bool found = text.find(lower(word.toStdString())) != std::string::npos;
                EXPECT_EQ(found, k == i) << word.toStdString() << " in " << file << ": " << text;
            }
        }
    }
}

// Four of the eight combinations, picked so that every pair of values still occurs: each format
// both merged and per page, each format with and without push, and merging with and without push.
INSTANTIATE_TEST_SUITE_P(Ocr, RealEngine,
                         ::testing::Values(EngineCase{Format::OcrText, false, false},
                                           EngineCase{Format::OcrText, true, true},
                                           EngineCase{Format::OcrPdf, false, true},
                                           EngineCase{Format::OcrPdf, true, false}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) {
                             // Gives names such as TextPerPage and SearchablePdfPerPagePush.
                             // GoogleTest wants them unique and made of plain letters and digits,
                             // so a new case that repeats all three values would clash.
                             return std::string(info.param.format == Format::OcrText ? "Text" : "SearchablePdf") +
                                    (info.param.merge ? "Merged" : "PerPage") + (info.param.push ? "Push" : "");
                         });

TEST_F(OcrTest, ChineseWithTheChineseLanguageData)
{
    const QString words = QStringLiteral("中文文件保存");
    m_pageNames.push_back("1700000000099.bmp");
    QList<kovrel::ImageInfo> pages{savejob_test::pageFile(
        savejob_test::pagePicture(560, 160, QImage::Format_RGB888, {words}, QStringLiteral("Noto Sans CJK SC")),
        m_pages.file("1700000000099.bmp"), QStringLiteral("中文页"))};
    // These are the two choices whose language text contains chi_sim; 1 is English alone and could
    // not read these words.
    for (int lang : {0, 2}) {
        SCOPED_TRACE(lang);
        kovrel::SaveImageInfo info = request(fmt(Format::OcrText), false, pages);
        info.ocrLang = lang;
        const JobRun run = runJob(info);
        EXPECT_EQ(run.result, SaveImgProcess::Done);
        QString text = QString::fromUtf8(QByteArray::fromStdString(
            kovrel_testing::readFile(savePath() + "/" + QStringLiteral("中文页.txt").toStdString())));
        // The engine may put spaces or line breaks between Chinese characters, so all white space
        // goes before the search for the unbroken words.
        text.remove(QRegExp(QStringLiteral("\\s")));
        EXPECT_TRUE(text.contains(words)) << text.toStdString();
    }
}

// ---------------------------------------------------------------------------
// The engine's command line, environment and list file, seen by a recording stand-in.

struct CommandCase {
    Format format;
    bool merge;
    int lang;
    // The exact text expected after "-l" on the command line, written out here and not taken from
    // getLang, so that a wrong mapping shows.
    const char* langText;
};

class EngineCommand : public OcrTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(EngineCommand, ArgumentsEnvironmentAndInputs)
{
    const CommandCase c = GetParam();
    // The script below raises a counter file on each run and uses it as a suffix: the second run
    // writes args2, ld2, threads2 and input2. The checks take run n to be page n. The script's $8
    // is the last argument, the "-c" value, which tells it whether to write a .pdf or a .txt; $2
    // is the output path without a suffix.
    const std::string rec = m_engines.path();
    // Records its arguments, LD_LIBRARY_PATH, its thread limit, a copy of its input, and writes the output.
    useEngine("recorder",
               "n=$(cat '" + rec + "/count' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + rec + "/count'\n"
               "printf '%s\\n' \"$@\" > '" + rec + "/args'$n\n"
               "printf '%s' \"$LD_LIBRARY_PATH\" > '" + rec + "/ld'$n\n"
               "printf '%s' \"${OMP_THREAD_LIMIT-unset}\" > '" + rec + "/threads'$n\n"
               "cp \"$1\" '" + rec + "/input'$n\n"
               "case \"$8\" in *pdf*) echo page > \"$2.pdf\";; *) echo page > \"$2.txt\";; esac\n");
    const QList<kovrel::ImageInfo> pages = textPages();
    kovrel::SaveImageInfo info = request(fmt(c.format), c.merge, pages);
    info.ocrLang = c.lang;
    // The desktop's own thread limit is not what the engine gets.
    const char* const desktop = getenv("OMP_THREAD_LIMIT");
    // A copy, because the text that getenv points to may be gone after setenv. Afterwards the
    // pointer is only compared with null, never read.
    const std::string kept = desktop != nullptr ? desktop : "";
    // With 8 in the test's own environment, a recorded "1" proves that the job sets the limit
    // itself; an inherited value would show as 8, a removed one as "unset".
    setenv("OMP_THREAD_LIMIT", "8", 1);
    const JobRun run = runJob(info);
    // Put back right after the run, before any ASSERT can leave the test early and pass the 8 on
    // to later tests.
    if (desktop != nullptr)
        setenv("OMP_THREAD_LIMIT", kept.c_str(), 1);
    else
        unsetenv("OMP_THREAD_LIMIT");
    EXPECT_EQ(run.result, SaveImgProcess::Done);

    const bool pdf = c.format == Format::OcrPdf;
    const std::string create = pdf ? "tessedit_create_pdf=true" : "tessedit_create_txt=true";
    // Compared as the whole value, so the engine must get this folder alone, with nothing of the
    // caller's LD_LIBRARY_PATH added.
    const std::string ld = world().root + "/opt/kovrel/com.kovrel.kovrel/opt/lib/";
    const int runs = c.merge ? 1 : 3;
    EXPECT_EQ(kovrel_testing::readFile(record("count")), std::to_string(runs) + "\n");
    std::vector<std::string> inputs;
    // The engine is given temporary images beside the pages: cutting four characters and adding
    // the new ending turns "a.bmp" into "a_tmp.bmp". This holds only for page files that end in a
    // four-character suffix, as these do.
    for (const kovrel::ImageInfo& page : pages) {
        const QString file = page.filePath;
        inputs.push_back((file.left(file.size() - 4) + QStringLiteral("_tmp.bmp")).toStdString());
    }
    for (int n = 1; n <= runs; ++n) {
        SCOPED_TRACE(n);
        const std::vector<std::string> args = lines(kovrel_testing::readFile(record("args" + std::to_string(n))));
        // Must stop the test on a mismatch, because the lines below index args[0] and args[1] and
        // step to begin() + 2.
        ASSERT_EQ(args.size(), 8u);
        const std::string name = c.merge ? "merged" : "page_" + std::to_string(n);
        // The engine writes beside the output ("." name "-" six characters), which its run then becomes.
        const std::string staged = savePath() + "/." + name + "-";
        // A prefix test: for page 1 the name has to start with ".page_1-" in the save folder. A
        // shorter argument just compares unequal. The size check on the next line then allows
        // exactly six more characters.
        EXPECT_EQ(args[1].compare(0, staged.size(), staged), 0) << args[1];
        EXPECT_EQ(args[1].size(), staged.size() + 6) << args[1];
        // The script wrote "page" to the staged name plus suffix, so finding that text under the
        // final name shows that the staged file was moved there.
        EXPECT_EQ(kovrel_testing::readFile(savePath() + "/" + name + (pdf ? ".pdf" : ".txt")), "page\n");
        const std::vector<std::string> rest{"-l", c.langText, "--tessdata-dir", g_OcrDataPath.toStdString(), "-c",
                                            create};
        EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()), rest);
        EXPECT_EQ(kovrel_testing::readFile(record("ld" + std::to_string(n))), ld);
        // One thread a run: the job already runs pages side by side.
        EXPECT_EQ(kovrel_testing::readFile(record("threads" + std::to_string(n))), "1");
        // The script copied its input while it ran, because the temporary images do not outlast
        // the job; InputImageReplacesOnlyTheFileSuffix checks that they are gone.
        const std::string input = kovrel_testing::readFile(record("input" + std::to_string(n)));
        if (c.merge) {
            // The job's own list file in the data folder: the input images, one a line.
            EXPECT_EQ(QFileInfo(QString::fromStdString(args[0])).path(), g_DataPath);
            EXPECT_EQ(QFileInfo(QString::fromStdString(args[0])).fileName().left(5), QStringLiteral("list-"));
            EXPECT_EQ(input, inputs[0] + "\n" + inputs[1] + "\n" + inputs[2] + "\n");
            continue;
        }
        EXPECT_EQ(args[0], inputs[n - 1]);
        if (pdf) {
            // A plain copy of the page.
            EXPECT_EQ(input, kovrel_testing::readFile(pages[n - 1].filePath.toStdString()));
        } else {
            // A grey copy of the page.
            kovrel::ImageInfo grey;
            std::unique_ptr<char[]> pixels(ReadBMP(QString::fromStdString(record("input" + std::to_string(n))), grey));
            ASSERT_NE(pixels, nullptr);
            EXPECT_EQ(grey.colorMode, kovrel::ColorMode::Gray);
            EXPECT_EQ(grey.width, pages[n - 1].width);
        }
    }
}

// Between them the cases use both formats, merged and per page, and every language text, with 5 as
// a value out of range that must reach the command line as both languages.
INSTANTIATE_TEST_SUITE_P(Ocr, EngineCommand,
                         ::testing::Values(CommandCase{Format::OcrText, false, 1, "eng"},
                                           CommandCase{Format::OcrText, true, 0, "chi_sim"},
                                           CommandCase{Format::OcrPdf, false, 2, "chi_sim+eng"},
                                           CommandCase{Format::OcrPdf, true, 5, "chi_sim+eng"}));

// The temporary name may change only the end of the file name. Replacing every ".bmp" in the path
// would turn the folder scans.bmp.d into scans_tmp.bmp.d, which does not exist, and a page without
// the suffix has to get a new name too, or the job would write over the page itself.
TEST_F(OcrTest, InputImageReplacesOnlyTheFileSuffix)
{
    const std::string rec = m_engines.path();
    useEngine("recorder", "printf '%s\\n' \"$1\" >> '" + rec + "/inputs'\necho page > \"$2.txt\"\n");
    // A folder whose name holds ".bmp", and a page file without the suffix.
    const std::string folder = m_pages.file("scans.bmp.d");
    QDir().mkpath(QString::fromStdString(folder));
    m_pageNames.push_back("scans.bmp.d");
    const QImage picture = savejob_test::pagePicture(200, 120, QImage::Format_RGB888);
    QList<kovrel::ImageInfo> pages{savejob_test::pageFile(picture, folder + "/p1.bmp", QStringLiteral("one")),
                                   savejob_test::pageFile(picture, folder + "/raw_page", QStringLiteral("two"))};
    // Kept to prove at the end that neither run wrote to the page that has no suffix.
    const std::string before = kovrel_testing::readFile(folder + "/raw_page");
    for (bool merge : {false, true}) {
        // The script appends to this file, so without the removal the second pass would also read
        // the lines of the first.
        QFile::remove(QString::fromStdString(rec + "/inputs"));
        const JobRun run = runJob(request(fmt(Format::OcrText), merge, pages));
        EXPECT_EQ(run.result, SaveImgProcess::Done);
        const std::vector<std::string> inputs = lines(kovrel_testing::readFile(rec + "/inputs"));
        // A merged run gets the list file as its first argument, not an image, so there are no
        // image names to compare.
        if (!merge) {
            EXPECT_EQ(inputs, (std::vector<std::string>{folder + "/p1_tmp.bmp", folder + "/raw_page_tmp.bmp"}));
        }
        // Only the two original pages may be left, which shows that the temporary images are
        // removed after per-page and merged runs alike.
        EXPECT_EQ(savejob_test::folderNames(folder), (std::vector<std::string>{"p1.bmp", "raw_page"}));
    }
    EXPECT_EQ(kovrel_testing::readFile(folder + "/raw_page"), before);
}

// ---------------------------------------------------------------------------
// Engine failures.

TEST_F(OcrTest, MissingEngineStopsAfterTheFirstPage)
{
    // The "missing" folder is never made, so the process cannot even start. That must give
    // OcrNotStarted, a different result from an engine that runs and fails.
    g_OcrProcPath = QString::fromStdString(m_engines.file("missing/tesseract"));
    const QList<kovrel::ImageInfo> pages = patternPages(4);
    struct Case {
        Format format;
        bool merge;
        std::vector<int> progress;
    };
    // With four pages, a job that went on after the failed start would report more than page 1.
    // Merged saves report no pages at all.
    const Case cases[] = {
        {Format::OcrText, false, {1}},
        {Format::OcrPdf, false, {1}},
        {Format::OcrText, true, {}},
        {Format::OcrPdf, true, {}},
    };
    for (const Case& c : cases) {
        // The trace number is the format's number times ten plus the merge flag, so one that ends
        // in 1 is a merged save.
        SCOPED_TRACE(fmt(c.format) * 10 + c.merge);
        const JobRun run = runJob(request(fmt(c.format), c.merge, pages));
        EXPECT_EQ(run.result, SaveImgProcess::OcrNotStarted);
        EXPECT_EQ(run.pages, c.progress);
        EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
    }
}

TEST_F(OcrTest, EngineExitingWithOneFailsItsPageAndStops)
{
    const std::string rec = m_engines.path();
    // Writes its output every time, and exits 1 on its second run.
    useEngine("second-fails",
              "n=$(cat '" + rec + "/count' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + rec + "/count'\n"
              "case \"$8\" in *pdf*) echo run $n > \"$2.pdf\";; *) echo run $n > \"$2.txt\";; esac\n"
              "[ $n -eq 2 ] && exit 1\nexit 0\n");
    const QList<kovrel::ImageInfo> pages = patternPages(3);
    // The counter decides which run fails. Starting from 0, page 1 is run 1 and succeeds, and page
    // 2 is run 2 and exits with 1. Starting from 1, the single merged run already counts as run 2.
    for (Format format : {Format::OcrText, Format::OcrPdf}) {
        for (bool merge : {false, true}) {
            SCOPED_TRACE(fmt(format) * 10 + merge);
            // A merged save is one run: make it the failing second.
            kovrel_testing::writeFile(record("count"), merge ? "1\n" : "0\n");
            const JobRun run = runJob(request(fmt(format), merge, pages));
            // The script had written its output before it exited with 1, so the exit code must
            // decide, not whether a file is there.
            EXPECT_EQ(run.result, SaveImgProcess::WriteFailed);
            const std::string suffix = format == Format::OcrPdf ? ".pdf" : ".txt";
            if (merge) {
                EXPECT_TRUE(run.pages.empty());
                EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
            } else {
                // The first output stays, the second is removed, no third page is read.
                EXPECT_EQ(run.pages, (std::vector<int>{1, 2}));
                EXPECT_EQ(savejob_test::folderNames(savePath()), std::vector<std::string>{"scan_1" + suffix});
                // Still 2 after three pages were asked for: the engine was not started for the
                // third.
                EXPECT_EQ(kovrel_testing::readFile(record("count")), "2\n");
            }
            // Each case compares the full folder listing, so a scan_1 file kept from this one
            // would spoil the next. The folder itself is made again for the next job.
            QDir(QString::fromStdString(savePath())).removeRecursively();
            QDir().mkpath(QString::fromStdString(savePath()));
        }
    }
}

// The script writes a complete output before it kills itself, so neither the file nor the exit
// code shows the failure; only the way the process ended does. The finished-looking output must be
// removed, and page 2 must not be reached.
TEST_F(OcrTest, EngineKilledByASignalHasFailed)
{
    // Exit code 0 with the crash: the job still fails.
    useEngine("crash", "echo page > \"$2.txt\"\nkill -9 $$\n");
    const JobRun run = runJob(request(fmt(Format::OcrText), false, patternPages(2)));
    EXPECT_EQ(run.result, SaveImgProcess::WriteFailed);
    EXPECT_EQ(run.pages, std::vector<int>{1});
    EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
}

// ---------------------------------------------------------------------------
// Cancels.

TEST_F(OcrTest, CancelKillsASlowEngine)
{
    // The script writes its process number here and then replaces itself with sleep through exec.
    // The number therefore stays that of the sleeping process, the one the cancel has to end.
    const std::string marker = record("started");
    // Far slower than the test may wait: only a kill ends it in time.
    useEngine("slow", "echo $$ > '" + marker + "'\nexec sleep 300\n");
    const QList<kovrel::ImageInfo> pages = patternPages(3);
    for (Format format : {Format::OcrText, Format::OcrPdf}) {
        for (bool merge : {false, true}) {
            SCOPED_TRACE(fmt(format) * 10 + merge);
            // A marker left from the previous case would make the hook cancel at once, before this
            // case's engine has started, and give it an old process number.
            QFile::remove(QString::fromStdString(marker));
            pid_t engine = 0;
            JobHooks hooks;
            // Returning false has the hook called again later; true means it has done its work.
            // The cancel is thus held back until the engine is known to be running.
            hooks.whileWaiting = [&](SaveImgProcess* job) {
                const std::string pid = kovrel_testing::readFile(marker);
                // The file may be seen while still empty or half written. The newline comes last,
                // so only a text that ends in it holds the whole number.
                if (pid.empty() || pid.back() != '\n')
                    return false;
                engine = static_cast<pid_t>(std::atoi(pid.c_str()));
                job->onCancel();
                return true;
            };
            const JobRun run = runJob(request(fmt(format), merge, pages), hooks, 60000);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.result, SaveImgProcess::Cancelled);
            EXPECT_EQ(run.pages, merge ? std::vector<int>{} : std::vector<int>{1});
            // Has to stop the test when no number was read: kill with process number 0 addresses
            // the test's own process group, and the check below would mean nothing.
            ASSERT_GT(engine, 0);
            // Killed and reaped.
            EXPECT_EQ(kill(engine, 0), -1);
            EXPECT_EQ(errno, ESRCH);
            EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
        }
    }
}

// Cancelling at the report of page 1 does not undo that page: its one engine run is counted and
// scan_1.txt stays. The cancel only keeps pages 2 and 3 from starting, unlike
// CancelKillsASlowEngine, where the unfinished page leaves no file.
TEST_F(OcrTest, CancelBetweenPagesRunsNoFurtherEngine)
{
    const std::string rec = m_engines.path();
    useEngine("counter", "echo run >> '" + rec + "/runs'\necho page > \"$2.txt\"\n");
    JobHooks hooks;
    hooks.onPage = [](SaveImgProcess* job, int page) {
        if (page == 1)
            job->onCancel();
    };
    const JobRun run = runJob(request(fmt(Format::OcrText), false, patternPages(3)), hooks);
    EXPECT_EQ(run.result, SaveImgProcess::Cancelled);
    EXPECT_EQ(run.pages, std::vector<int>{1});
    EXPECT_EQ(kovrel_testing::readFile(rec + "/runs"), "run\n");
    EXPECT_EQ(savejob_test::folderNames(savePath()), std::vector<std::string>{"scan_1.txt"});
}

TEST_F(OcrTest, CancelsAtAnyMomentOfAQuickEngine)
{
    // Cancels land while processes are made, started, waited for and deleted.
    useEngine("quick", "echo page > \"$2.txt\"\n");
    const QList<kovrel::ImageInfo> pages = patternPages(6);
    // Each round cancels one hook call later than the one before, to hit different moments of the
    // job. Odd rounds save per page and even rounds merged.
    for (int ticks = 1; ticks <= 8; ++ticks) {
        SCOPED_TRACE(ticks);
        int seen = 0;
        JobHooks hooks;
        hooks.whileWaiting = [&](SaveImgProcess* job) {
            // With ticks = 3, the first two calls return false and the third cancels.
            if (++seen < ticks)
                return false;
            job->onCancel();
            return true;
        };
        const JobRun run = runJob(request(fmt(Format::OcrText), ticks % 2 == 0, pages), hooks, 60000);
        ASSERT_TRUE(run.finished);
        // The engine is quick enough that the job may be done before the cancel comes, so both
        // ends are right. What matters is that the job finishes, without hanging or crashing, and
        // reports no failure.
        EXPECT_TRUE(run.result == SaveImgProcess::Cancelled || run.result == SaveImgProcess::Done) << run.result;
        QDir(QString::fromStdString(savePath())).removeRecursively();
        QDir().mkpath(QString::fromStdString(savePath()));
    }
}

// An exception thrown while page 1 is handled must not escape or leave the job hanging: it has to
// finish and report WriteFailed, as for any other failed output.
TEST_F(OcrTest, ExceptionDuringARunCleansUp)
{
    useEngine("quick", "echo page > \"$2.txt\"\n");
    const QList<kovrel::ImageInfo> pages = patternPages(2);
    for (Format format : {Format::OcrText, Format::OcrPdf}) {
        SCOPED_TRACE(fmt(format));
        JobHooks hooks;
        hooks.onPageWorker = [](SaveImgProcess*, int page) {
            if (page == 1)
                throw std::bad_alloc();
        };
        const JobRun run = runJob(request(fmt(format), false, pages), hooks);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, SaveImgProcess::WriteFailed);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return savejob_test::runTests(argc, argv);
}
