// The save job with the image and document formats: outputs read by outside readers,
// result codes, progress, cancel, output names and the job's temporary pages.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <new>
#include <sstream>

#include "../ScanDriver/TempSpace.h"
#include "SaveJobSupport.h"
#include "Util/AppPaths.h"
#include "WriterFixtures.h"

using kovrel::Format;
using kovrel::SaveImgProcess;
using savejob_test::fmt;
using savejob_test::JobHooks;
using savejob_test::JobRun;
using savejob_test::runJob;
using savejob_test::world;
using writers_test::tool;

namespace {

std::string s(const QString& text)
{
    return text.toStdString();
}

// The progress a complete save of three pages reports; page numbers start at 1.
const std::vector<int> kThreePages{1, 2, 3};

// The image rows of pdfimages -list, split at blanks (page, num, type, width, height, ...).
std::vector<std::vector<std::string>> imageRows(const std::string& pdf)
{
    // Rows hold text as printed; callers turn the columns they need into numbers.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(tool({"pdfimages", "-list", pdf}).out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;)
            row.push_back(word);
        // Drops the heading, the dashed line and blank lines, which do not start with a digit. The
        // length is tested first, so row[0] exists and callers may read width and height in
        // columns 3 and 4.
        if (row.size() > 4 && std::isdigit(static_cast<unsigned char>(row[0][0])))
            rows.push_back(row);
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Every image and document format, per page and merged, read back by outside readers.

struct FormatCase {
    // One parameter set of the format test; caseName makes the test's name from it.
    Format format;
    bool merge;
    // A complete push save has to end with PushDone instead of Done.
    bool push;
};

std::string caseName(const ::testing::TestParamInfo<FormatCase>& info)
{
    // Indexed by the format's value, so the order must follow the enum from Bmp at 0 to Xps at 6.
    // A merged push save of Bmp is called BmpMergedPush. The names must differ from case to case,
    // which format, merge and push together ensure here.
    static const char* const names[] = {"Bmp", "Jpeg", "Png", "Pdf", "Tiff", "Ofd", "Xps"};
    return std::string(names[fmt(info.param.format)]) + (info.param.merge ? "Merged" : "PerPage") +
           (info.param.push ? "Push" : "");
}

class SaveFormats : public savejob_test::SaveJobTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    std::string out(const std::string& name) const { return savePath() + "/" + name; }

    // The size of page i as an outside decoder of the output sees it.
    void expectDecodedSize(const std::string& decoder, const std::string& file, const kovrel::ImageInfo& page)
    {
        // Width and height come from a program that shares no code with the writer, so an error
        // made the same way in writing and reading cannot hide.
        const writers_test::Pixels pixels = writers_test::decode(decoder, file);
        EXPECT_EQ(pixels.width, static_cast<int>(page.width)) << file;
        EXPECT_EQ(pixels.height, static_cast<int>(page.height)) << file;
        // The decoded picture lies beside the output and would turn up in later listings of the
        // folder.
        QFile::remove(QString::fromStdString(file + ".pnm"));
    }
};

// Runs one save and then checks in layers: result and progress, the exact names in the save
// folder, and the content through a reader that fits the format. Per-page outputs are read in the
// loop, a merged document after it.
TEST_P(SaveFormats, ThreePagesReadBack)
{
    const FormatCase c = GetParam();
    const QList<kovrel::ImageInfo> pages = textPages();
    kovrel::SaveImageInfo info = request(fmt(c.format), c.merge, pages);
    info.pushSave = c.push;
    // Read only for the document formats: the image formats write one file per page anyway.
    info.mergeName = c.format <= Format::Png ? QStringLiteral("../ignored") : QStringLiteral("merged");

    const JobRun run = runJob(info);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, c.push ? SaveImgProcess::PushDone : SaveImgProcess::Done);
    EXPECT_EQ(run.pages, kThreePages);

    // The merge flag counts for document formats only: a merged Bmp save still gives three files.
    // The comparison relies on the enum having the image formats before Pdf.
    const bool merged = c.merge && c.format >= Format::Pdf;
    static const char* const suffixes[] = {".bmp", ".jpeg", ".png", ".pdf", ".tiff", ".ofd", ".xps"};
    const std::string suffix = suffixes[fmt(c.format)];
    std::vector<std::string> expected;
    if (merged)
        expected.push_back("merged" + suffix);
    else
        for (int i = 1; i <= 3; ++i)
            expected.push_back("page_" + std::to_string(i) + suffix);
    // Compared before any reader runs, since some checks below put files of their own beside the
    // outputs.
    EXPECT_EQ(savejob_test::folderNames(savePath()), expected);

    // Does not run at all for a merged document, which has a single output.
    for (int i = 0; i < 3 && !merged; ++i) {
        const std::string file = out(expected[i]);
        const kovrel::ImageInfo& page = pages[i];
        switch (c.format) {
        case Format::Bmp:
            // A Bmp output is expected to be the page file byte for byte, not just the same
            // picture.
            EXPECT_EQ(kovrel_testing::readFile(file), kovrel_testing::readFile(s(page.filePath)));
            break;
        case Format::Jpeg:
            // JPEG changes pixel values, so only the size can be compared.
            expectDecodedSize("jpegtopnm", file, page);
            break;
        case Format::Png: {
            // Lossless: the same pixels as the page file decoded by another reader.
            const auto png = writers_test::decode("pngtopnm", file);
            // This decodes the input page, so its .pnm lands in the pages folder and has to be
            // removed below, or TearDown reports it as a leftover.
            const auto bmp = writers_test::decode("bmptopnm", s(page.filePath));
            EXPECT_EQ(png.width, static_cast<int>(page.width));
            EXPECT_EQ(png.height, static_cast<int>(page.height));
            EXPECT_TRUE(png == bmp) << file;
            QFile::remove(QString::fromStdString(file + ".pnm"));
            QFile::remove(page.filePath + QStringLiteral(".pnm"));
            break;
        }
        case Format::Pdf:
            // qpdf ends with 0 only when it found neither errors nor warnings.
            EXPECT_EQ(tool({"qpdf", "--check", file}).status, 0) << file;
            EXPECT_EQ(savejob_test::pdfPages(file), 1) << file;
            break;
        case Format::Tiff: {
            EXPECT_EQ(savejob_test::tiffDirectories(file), 1) << file;
            // tiffinfo prints both values on one line, so a single search ties them together, as
            // in "Image Width: 760 Image Length: 260".
            const std::string dims = "Image Width: " + std::to_string(page.width) +
                                     " Image Length: " + std::to_string(page.height);
            EXPECT_NE(tool({"tiffinfo", file}).out.find(dims), std::string::npos) << file;
            break;
        }
        case Format::Ofd:
            // The scratch file goes to the parent folder, so the save folder keeps nothing but
            // outputs.
            savejob_test::expectPackageValid(file, savePath() + "/../part.xml");
            EXPECT_EQ(savejob_test::countEntries(file, "Doc_0/Pages/Page_", "/Content.xml"), 1);
            break;
        case Format::Xps: {
            savejob_test::expectPackageValid(file, savePath() + "/../part.xml");
            const std::string pdf = savePath() + "/../xps.pdf";
            // The XPS pages are counted by way of a PDF. A failed conversion ends the test, since
            // there would be nothing to count.
            ASSERT_EQ(tool({"xpstopdf", file, pdf}).status, 0) << file;
            EXPECT_EQ(savejob_test::pdfPages(pdf), 1);
            QFile::remove(QString::fromStdString(pdf));
            break;
        }
        default:
            // Reached when a format is added to the list of cases without a check of its own.
            FAIL();
        }
    }

    if (!merged)
        return;
    const std::string file = out(expected[0]);
    switch (c.format) {
    case Format::Pdf: {
        EXPECT_EQ(tool({"qpdf", "--check", file}).status, 0) << tool({"qpdf", "--check", file}).out;
        EXPECT_EQ(savejob_test::pdfPages(file), 3);
        // The pages' images in page order, each of its page's size.
        std::vector<std::pair<int, int>> sizes, expectedSizes;
        for (const kovrel::ImageInfo& page : pages)
            expectedSizes.emplace_back(page.width, page.height);
        // Columns 3 and 4 are the width and height of the embedded image. The expected list is 760
        // by 260, 720 by 250, 700 by 240, so a missing, repeated or swapped page makes the lists
        // differ.
        for (const std::vector<std::string>& row : imageRows(file))
            sizes.emplace_back(std::stoi(row[3]), std::stoi(row[4]));
        EXPECT_EQ(sizes, expectedSizes);
        break;
    }
    case Format::Tiff: {
        EXPECT_EQ(savejob_test::tiffDirectories(file), 3);
        const std::string text = tool({"tiffinfo", file}).out;
        // Each search starts where the last page was found, so the sizes have to appear in page
        // order and not just somewhere in the text.
        size_t at = 0;
        for (const kovrel::ImageInfo& page : pages) {
            const std::string dims = "Image Width: " + std::to_string(page.width) +
                                     " Image Length: " + std::to_string(page.height);
            const size_t found = text.find(dims, at);
            EXPECT_NE(found, std::string::npos) << text;
            // A page that is missing leaves the position alone, so the pages after it are still
            // looked for.
            at = found == std::string::npos ? at : found;
        }
        break;
    }
    case Format::Ofd:
        savejob_test::expectPackageValid(file, savePath() + "/../part.xml");
        // Each page of the package has one Content.xml in its own folder, so the count is the
        // number of pages.
        EXPECT_EQ(savejob_test::countEntries(file, "Doc_0/Pages/Page_", "/Content.xml"), 3);
        break;
    case Format::Xps: {
        savejob_test::expectPackageValid(file, savePath() + "/../part.xml");
        const std::string pdf = savePath() + "/../xps.pdf";
        ASSERT_EQ(tool({"xpstopdf", file, pdf}).status, 0);
        EXPECT_EQ(savejob_test::pdfPages(pdf), 3);
        QFile::remove(QString::fromStdString(pdf));
        break;
    }
    default:
        FAIL();
    }
    QFile::remove(QString::fromStdString(savePath() + "/../part.xml"));
}

// Every format appears twice, once per page and once merged, with push set in exactly one of the
// two. That covers both values of both flags for each format in 14 cases instead of 28.
INSTANTIATE_TEST_SUITE_P(Formats, SaveFormats,
                         ::testing::Values(FormatCase{Format::Bmp, false, false}, FormatCase{Format::Bmp, true, true},
                                           FormatCase{Format::Jpeg, false, true}, FormatCase{Format::Jpeg, true, false},
                                           FormatCase{Format::Png, false, false}, FormatCase{Format::Png, true, true},
                                           FormatCase{Format::Pdf, false, false}, FormatCase{Format::Pdf, true, true},
                                           FormatCase{Format::Tiff, false, true}, FormatCase{Format::Tiff, true, false},
                                           FormatCase{Format::Ofd, false, false}, FormatCase{Format::Ofd, true, true},
                                           FormatCase{Format::Xps, false, true}, FormatCase{Format::Xps, true, false}),
                         caseName);

// ---------------------------------------------------------------------------
// Result codes before and around the writers.

class SaveJob : public savejob_test::SaveJobTest {};

// The page list is checked as a whole before the first write: the second page is missing, yet the
// first one gives neither progress nor a file.
TEST_F(SaveJob, MissingPageFileGivesNoPageBeforeAnyOutput)
{
    struct Case {
        Format format;
        bool merge;
        bool cancel;
    };
    const Case cases[] = {
        {Format::Bmp, false, false},  {Format::Pdf, true, false},    {Format::Tiff, true, true},
        {Format::OcrText, false, false}, {Format::Xps, false, true},
    };
    QList<kovrel::ImageInfo> pages = patternPages(3);
    // Only the record is changed; the file itself stays, as TearDown expects it to.
    pages[1].filePath += QStringLiteral(".gone");
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt(c.format));
        JobHooks hooks;
        hooks.cancelBeforeStart = c.cancel;
        const JobRun run = runJob(request(fmt(c.format), c.merge, pages), hooks);
        // Reported as such even when the job was cancelled meanwhile.
        EXPECT_EQ(run.result, SaveImgProcess::NoPage);
        EXPECT_TRUE(run.pages.empty());
        EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
    }
}

// The nine formats have the values 0 to 8, so -1 and 9 are the nearest ones outside. A push save
// fails like any other, while a cancel goes before the unknown format, unlike a missing page file,
// which goes before the cancel.
TEST_F(SaveJob, FormatOutsideTheNine)
{
    struct Case {
        int format;
        bool push;
        bool cancel;
        int result;
    };
    const Case cases[] = {
        {9, false, false, SaveImgProcess::WriteFailed},
        {9, true, false, SaveImgProcess::WriteFailed},
        {9, false, true, SaveImgProcess::Cancelled},
        {-1, false, false, SaveImgProcess::WriteFailed},
        {1000, true, true, SaveImgProcess::Cancelled},
    };
    const QList<kovrel::ImageInfo> pages = patternPages(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        kovrel::SaveImageInfo info = request(c.format, true, pages);
        info.pushSave = c.push;
        JobHooks hooks;
        hooks.cancelBeforeStart = c.cancel;
        const JobRun run = runJob(info, hooks);
        EXPECT_EQ(run.result, c.result);
        EXPECT_TRUE(run.pages.empty());
        EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
    }
}

TEST_F(SaveJob, CancelledBeforeItsFirstPage)
{
    const QList<kovrel::ImageInfo> pages = patternPages(2);
    for (Format format : {Format::Bmp, Format::Pdf, Format::Tiff, Format::Xps}) {
        SCOPED_TRACE(fmt(format));
        // Merges the three document formats and leaves Bmp per page, so both ways through the job
        // meet the early cancel.
        kovrel::SaveImageInfo info = request(fmt(format), format != Format::Bmp, pages);
        info.pushSave = true;  // a push save cancelled is cancelled, not done
        JobHooks hooks;
        hooks.cancelBeforeStart = true;
        const JobRun run = runJob(info, hooks);
        EXPECT_EQ(run.result, SaveImgProcess::Cancelled);
        EXPECT_TRUE(run.pages.empty());
        // No page went in, so no document either.
        EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
    }
}

// Every document the job writes replaces an existing one only when it is complete: a save that
// fails while it writes (its disk fills after the first page) leaves the existing files as they
// were and no part of a document; so does a read-only save folder, reported as a failed write.
TEST_F(SaveJob, FailedSaveKeepsTheOldFilesAndLeavesNoPartOfADocument)
{
    // The test mounts small file systems of its own, which only works inside the private
    // namespace.
    if (!world().privateMounts)
        GTEST_SKIP() << "no private mounts: " << world().mountsWhy;
    const QList<kovrel::ImageInfo> pages = patternPages(3);
    struct Case {
        Format format;
        bool merge;
        const char* suffix;
        // Together with readOnly this keeps the two results apart, because XPS gives a different
        // code for a package that cannot be created than for one that fails halfway.
        int full;      // the result when the disk fills
        int readOnly;  // the result in a read-only folder
    };
    constexpr int failed = SaveImgProcess::WriteFailed;
    // The XPS writer reports a package it cannot create as such.
    constexpr int noPackage = SaveImgProcess::XpsCreateFailed;
    const Case cases[] = {
        {Format::Pdf, true, ".pdf", failed, failed},     {Format::Tiff, true, ".tiff", failed, failed},
        {Format::Ofd, true, ".ofd", failed, failed},     {Format::Xps, true, ".xps", failed, noPackage},
        {Format::Bmp, false, ".bmp", failed, failed},    {Format::Jpeg, false, ".jpeg", failed, failed},
        {Format::Png, false, ".png", failed, failed},    {Format::Pdf, false, ".pdf", failed, failed},
        {Format::Tiff, false, ".tiff", failed, failed},  {Format::Ofd, false, ".ofd", failed, failed},
        {Format::Xps, false, ".xps", failed, noPackage},
    };
    // Makes the mode check at the end predictable: a new file asked for with 0666 gets 0666
    // without 022, which is 0644. The old mask is put back after the loop.
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        // Both runs get a fresh file system, so neither a filled disk nor a read-only mount
        // reaches the next case.
        for (const bool readOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.suffix) + (c.merge ? " merged" : " per page") +
                         (readOnly ? ", read-only folder" : ", disk full after the first page"));
            // 12288 KiB is enough for the free space the job demands before it starts, 10240 KiB
            // plus the small pattern pages. A smaller disk would end in NoSpace before any writer
            // ran.
            job_test::Tmpfs folder(12 * 1024);
            ASSERT_TRUE(folder.mounted()) << folder.why();
            std::vector<std::string> outputs;
            if (c.merge)
                outputs.push_back("merged" + std::string(c.suffix));
            else
                for (const kovrel::ImageInfo& page : pages)
                    outputs.push_back(s(page.name) + c.suffix);
            // The old content holds the file's own name, so a file that got another one's content
            // is noticed too.
            for (const std::string& name : outputs)
                ASSERT_TRUE(kovrel_testing::writeFile(folder.path() + "/" + name, "old " + name));
            if (readOnly) {
                // Remounted only now, as the old files could not be written afterwards.
                ASSERT_EQ(mount(nullptr, folder.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
            }
            kovrel::SaveImageInfo info = request(fmt(c.format), c.merge, pages);
            info.savePath = QString::fromStdString(folder.path());
            JobHooks hooks;
            // Runs on the worker inside the progress report, so the disk is full before the writer
            // can touch page 2. The folder is held by reference and has to outlive the run, which
            // it does because runJob waits for the job to end.
            hooks.onPageWorker = [&folder](SaveImgProcess*, int page) {
                if (page == 1) {
                    EXPECT_TRUE(job_test::fillFileSystem(folder.path() + "/filler"));
                }
            };
            // The read-only run gets no hooks: it is expected to fail at its first write, and the
            // filler could not be written either.
            const JobRun run = runJob(info, readOnly ? JobHooks() : hooks);
            EXPECT_EQ(run.result, readOnly ? c.readOnly : c.full);
            // Per page, the first page was written whole before the disk filled; nothing else changed.
            const bool firstWritten = !c.merge && !readOnly;
            // Here outputs is still in page order, so index 0 is the first page's file, or the
            // merged document.
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                const std::string content = kovrel_testing::readFile(folder.path() + "/" + outputs[i]);
                if (i == 0 && firstWritten)
                    EXPECT_NE(content, "old " + outputs[i]);
                else
                    EXPECT_EQ(content, "old " + outputs[i]);
            }
            // Works on a copy, since folderNames sorts and the list of outputs is still needed in
            // its own order.
            std::vector<std::string> expected = outputs;
            if (!readOnly)
                expected.push_back("filler");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(savejob_test::folderNames(folder.path()), expected);
            // A read-only folder cannot be given room, so the second save is for the full disk
            // alone.
            if (readOnly)
                continue;

            // With room again the same save replaces the old files, as the user's umask allows.
            QFile::remove(QString::fromStdString(folder.path() + "/filler"));
            const JobRun again = runJob(info);
            EXPECT_EQ(again.result, SaveImgProcess::Done);
            std::sort(outputs.begin(), outputs.end());
            EXPECT_EQ(savejob_test::folderNames(folder.path()), outputs);
            for (const std::string& name : outputs) {
                EXPECT_NE(kovrel_testing::readFile(folder.path() + "/" + name), "old " + name);
                struct stat st {};
                ASSERT_EQ(stat((folder.path() + "/" + name).c_str(), &st), 0);
                // A document built under a private temporary name could keep a narrower mode such
                // as 0600 after it takes its final name; this makes sure the user's mask decides.
                EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
            }
        }
    }
    umask(mask);
}

// Tries free space just below and just above the limit, so that a sum that leaves out a page, or
// looks at one page at a time, gives a wrong result in at least one case.
TEST_F(SaveJob, FullSaveFolder)
{
    if (!world().privateMounts)
        GTEST_SKIP() << "no private mounts: " << world().mountsWhy;
    const QList<kovrel::ImageInfo> pages = textPages();
    unsigned long long bytes = 0;
    // Takes the sizes from the files on disk, headers and row padding included, not from width
    // times height.
    for (const kovrel::ImageInfo& page : pages)
        bytes += static_cast<unsigned long long>(QFileInfo(page.filePath).size());
    // The pages' bytes together plus 10240 KiB must be free; one page alone would fit below that.
    const unsigned long need = 10240 + static_cast<unsigned long>(bytes / 1024);
    struct Case {
        unsigned long kib;
        bool cancel;
        int result;
    };
    // Sizes are rounded down to whole 4 KiB blocks. With a need of 11015 KiB the tight cases are
    // 11000 and 11024, so one is clearly short and the other just enough. The third case also
    // shows that NoSpace goes before a cancel.
    const Case cases[] = {
        {8192, false, SaveImgProcess::NoSpace},
        {(need - 12) / 4 * 4, false, SaveImgProcess::NoSpace},
        {(need - 12) / 4 * 4, true, SaveImgProcess::NoSpace},
        {(need + 12) / 4 * 4, false, SaveImgProcess::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kib);
        job_test::Tmpfs folder(c.kib);
        ASSERT_TRUE(folder.mounted()) << folder.why();
        kovrel::SaveImageInfo info = request(fmt(Format::Bmp), false, pages);
        info.savePath = QString::fromStdString(folder.path());
        JobHooks hooks;
        hooks.cancelBeforeStart = c.cancel;
        const JobRun run = runJob(info, hooks);
        EXPECT_EQ(run.result, c.result);
        // Without enough room not even the pages that would have fitted are written.
        EXPECT_EQ(savejob_test::folderNames(folder.path()).size(), c.result == SaveImgProcess::Done ? 3u : 0u);
    }
}

// The bad page name sits on the second page, and still nothing of the first may be written, so all
// names the job is going to use have to be checked before the first output.
TEST_F(SaveJob, OutputNameThatIsNotAFileNameIsRefused)
{
    struct Case {
        Format format;
        bool merge;
        const char* pageName;   // given to the second page
        const char* mergeName;
        int result;
    };
    // Covers an empty name, the two dot names, a path into a subfolder, one out of the folder and
    // an absolute one. Page names and merge names appear in both roles, as the name in use and as
    // the one that is ignored.
    const Case cases[] = {
        {Format::Bmp, false, "../escape", "merged", SaveImgProcess::WriteFailed},
        {Format::Jpeg, false, "", "merged", SaveImgProcess::WriteFailed},
        {Format::Png, false, ".", "merged", SaveImgProcess::WriteFailed},
        {Format::Ofd, false, "a/b", "merged", SaveImgProcess::WriteFailed},
        {Format::Tiff, false, "..", "merged", SaveImgProcess::WriteFailed},
        {Format::Pdf, true, "page", "..", SaveImgProcess::WriteFailed},
        {Format::Tiff, true, "page", "sub/doc", SaveImgProcess::WriteFailed},
        {Format::Xps, true, "page", "", SaveImgProcess::WriteFailed},
        {Format::Ofd, true, "page", "/tmp/x", SaveImgProcess::WriteFailed},
        // Names the job does not read are not checked.
        {Format::Pdf, false, "page", "..", SaveImgProcess::Done},
        {Format::Bmp, true, "page", "../x", SaveImgProcess::Done},
        {Format::Pdf, true, "../x", "doc", SaveImgProcess::Done},
    };
    const QList<kovrel::ImageInfo> pages = patternPages(2);
    const std::string parent = QFileInfo(QString::fromStdString(savePath())).path().toStdString();
    // A name such as ../escape would land in the parent folder, so its listing before the cases is
    // compared with the one after each of them.
    const std::vector<std::string> around = savejob_test::folderNames(parent);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pageName) + " / " + c.mergeName);
        kovrel::SaveImageInfo info = request(fmt(c.format), c.merge, pages);
        info.images[1].name = QString::fromUtf8(c.pageName);
        info.mergeName = QString::fromUtf8(c.mergeName);
        const JobRun run = runJob(info);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(savejob_test::folderNames(parent), around);
        if (c.result == SaveImgProcess::WriteFailed) {
            EXPECT_TRUE(run.pages.empty());
            EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
        }
        // Removes the folder itself along with its files, so it is made again at the same path.
        // The next case starts empty and the parent's listing stays the same.
        QDir(QString::fromStdString(savePath())).removeRecursively();
        QDir().mkpath(QString::fromStdString(savePath()));
    }
}

TEST_F(SaveJob, TemporaryPagesLiveInAPrivateFolderNamedByIndex)
{
    const QList<kovrel::ImageInfo> pages = patternPages(3);
    for (Format format : {Format::Pdf, Format::Ofd}) {
        for (bool merge : {false, true}) {
            // Packs format and merge into one number: Ofd has the value 5, so a merged Ofd save
            // shows as 51.
            SCOPED_TRACE(fmt(format) * 10 + merge);
            std::vector<std::string> folders, contents;
            mode_t mode = 0;
            JobHooks hooks;
            // The worker waits while this runs, so the folder can neither change nor vanish during
            // the look. Results go into outer variables and are checked after the run, as a fatal
            // assertion in here would only leave the lambda.
            hooks.onPage = [&](SaveImgProcess*, int page) {
                if (page != 1)
                    return;
                folders = savejob_test::namesStartingWith(world().tmp, "kovrel-save-");
                if (folders.size() != 1)
                    return;
                const std::string folder = world().tmp + "/" + folders[0];
                struct stat st;
                // Masking with 07777 keeps the special bits too, so the comparison demands exactly
                // 0700 and nothing more.
                if (stat(folder.c_str(), &st) == 0)
                    mode = st.st_mode & 07777;
                contents = savejob_test::folderNames(folder);
            };
            const JobRun run = runJob(request(fmt(format), merge, pages), hooks);
            EXPECT_EQ(run.result, SaveImgProcess::Done);
            // Fatal because mode and contents were filled only when there was exactly one folder.
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_EQ(mode, 0700u);
            // All three pages are already there when page 1 is reported, so the JPEGs are made in
            // one go before the writer starts. Their names count from 0, while the progress counts
            // from 1.
            EXPECT_EQ(contents, (std::vector<std::string>{"0.jpg", "1.jpg", "2.jpg"}));
            // Gone again after the job (also checked after every test).
            EXPECT_TRUE(savejob_test::namesStartingWith(world().tmp, "kovrel-save-").empty());
        }
    }
}

// The file exists, so the check for missing pages lets it through and the failure comes while the
// job is working. How much is left by then depends on the format.
TEST_F(SaveJob, UnreadablePageFile)
{
    QList<kovrel::ImageInfo> pages = patternPages(3);
    // Page 2 is there but holds no picture.
    const std::string bad = m_pages.file("bad.bmp");
    kovrel_testing::writeFile(bad, "this is not a picture\n");
    // TearDown counts this file among the pages that belong in the folder.
    m_pageNames.push_back("bad.bmp");
    pages[1].filePath = QString::fromStdString(bad);
    struct Case {
        Format format;
        bool merge;
        int result;
        std::vector<int> progress;
        std::vector<std::string> left;
    };
    // Formats that read the pages one after another report page 1 before they fail, and per page
    // they keep its file. Pdf and Ofd first turn every page into a temporary JPEG, so they fail at
    // page 2 before any progress.
    const std::vector<Case> cases = {
        // The merged TIFF fails instead of leaving out the page, and no part of it stays.
        {Format::Tiff, true, SaveImgProcess::NoPage, {1}, {}},
        {Format::Tiff, false, SaveImgProcess::WriteFailed, {1}, {"scan_1.tiff"}},
        {Format::Png, false, SaveImgProcess::NoPage, {1}, {"scan_1.png"}},
        {Format::Jpeg, false, SaveImgProcess::WriteFailed, {1}, {"scan_1.jpeg"}},
        {Format::Pdf, true, SaveImgProcess::WriteFailed, {}, {}},
        {Format::Ofd, false, SaveImgProcess::WriteFailed, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt(c.format) * 10 + c.merge);
        const JobRun run = runJob(request(fmt(c.format), c.merge, pages));
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.pages, c.progress);
        EXPECT_EQ(savejob_test::folderNames(savePath()), c.left);
        // The files kept by one case would otherwise count against the next.
        for (const std::string& name : c.left)
            QFile::remove(QString::fromStdString(savePath() + "/" + name));
    }
}

TEST_F(SaveJob, MergedPdfFailsWhenATemporaryPageIsLost)
{
    const QList<kovrel::ImageInfo> pages = patternPages(3);
    JobHooks hooks;
    // The JPEGs count from 0, so 2.jpg belongs to the third page. It is emptied while the worker
    // waits after page 1; page 2 still goes in, which explains the progress 1 and 2, and the
    // writer then meets an empty file.
    hooks.onPage = [](SaveImgProcess*, int page) {
        if (page != 1)
            return;
        for (const std::string& folder : savejob_test::namesStartingWith(world().tmp, "kovrel-save-"))
            truncate((world().tmp + "/" + folder + "/2.jpg").c_str(), 0);
    };
    const JobRun run = runJob(request(fmt(Format::Pdf), true, pages), hooks);
    EXPECT_EQ(run.result, SaveImgProcess::WriteFailed);
    EXPECT_EQ(run.pages, (std::vector<int>{1, 2}));
    // The two pages that did go in are not kept as a short document, unlike after a cancel.
    EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
}

// A cancel between pages keeps what is finished: a merged document is closed with its two pages
// and has to be readable, and per-page files stay. A failed save leaves no such part.
TEST_F(SaveJob, CancelAfterTwoOfFivePages)
{
    const QList<kovrel::ImageInfo> pages = patternPages(5);
    struct Case {
        Format format;
        bool merge;
    };
    const Case cases[] = {{Format::Pdf, true}, {Format::Tiff, true}, {Format::Ofd, true}, {Format::Xps, true},
                          {Format::Bmp, false}, {Format::Jpeg, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt(c.format));
        kovrel::SaveImageInfo info = request(fmt(c.format), c.merge, pages);
        // Spreads the push flag over the cases by the format's value: Tiff (4), Xps (6) and Bmp
        // (0) are push saves, Pdf (3), Ofd (5) and Jpeg (1) are not. The result has to be
        // Cancelled for both.
        info.pushSave = fmt(c.format) % 2 == 0;
        JobHooks hooks;
        // The worker waits while this runs, so the cancel comes between pages 2 and 3.
        hooks.onPage = [](SaveImgProcess* job, int page) {
            if (page == 2)
                job->onCancel();
        };
        const JobRun run = runJob(info, hooks);
        EXPECT_EQ(run.result, SaveImgProcess::Cancelled);
        EXPECT_EQ(run.pages, (std::vector<int>{1, 2}));
        const std::string doc = savePath() + "/merged";
        // Every branch checks for two pages and not just for a file that exists, since a document
        // cut off in the middle would also exist.
        switch (c.format) {
        case Format::Pdf:
            EXPECT_EQ(tool({"qpdf", "--check", doc + ".pdf"}).status, 0);
            EXPECT_EQ(savejob_test::pdfPages(doc + ".pdf"), 2);
            break;
        case Format::Tiff:
            EXPECT_EQ(savejob_test::tiffDirectories(doc + ".tiff"), 2);
            break;
        case Format::Ofd:
            // The scratch file may lie in the save folder here, because the whole folder is
            // cleared after each case.
            savejob_test::expectPackageValid(doc + ".ofd", savePath() + "/part.xml");
            EXPECT_EQ(savejob_test::countEntries(doc + ".ofd", "Doc_0/Pages/Page_", "/Content.xml"), 2);
            break;
        case Format::Xps:
            savejob_test::expectPackageValid(doc + ".xps", savePath() + "/part.xml");
            ASSERT_EQ(tool({"xpstopdf", doc + ".xps", savePath() + "/xps.pdf"}).status, 0);
            EXPECT_EQ(savejob_test::pdfPages(savePath() + "/xps.pdf"), 2);
            break;
        case Format::Bmp:
            EXPECT_EQ(savejob_test::folderNames(savePath()), (std::vector<std::string>{"scan_1.bmp", "scan_2.bmp"}));
            break;
        // Jpeg, the one case that has no branch of its own.
        default:
            EXPECT_EQ(savejob_test::folderNames(savePath()), (std::vector<std::string>{"scan_1.jpeg", "scan_2.jpeg"}));
            break;
        }
        QDir(QString::fromStdString(savePath())).removeRecursively();
        QDir().mkpath(QString::fromStdString(savePath()));
    }
}

// Makes the job's temporary folder impossible while the save folder stays writable, so the failure
// can only come from the working files. XPS has its own code for it, the others report a failed
// write.
TEST_F(SaveJob, WorkingFoldersCannotBeMade)
{
    const QList<kovrel::ImageInfo> pages = patternPages(2);
    // The variable belongs to the whole process, so it is put back after the loop for the tests
    // that follow.
    const QByteArray saved = qgetenv("TMPDIR");
    // A temporary folder that is a plain file: no folder can be made in it, also as root.
    const std::string notAFolder = world().tmp + "/not-a-folder";
    ASSERT_TRUE(kovrel_testing::writeFile(notAFolder, "file\n"));
    // Set after the fixture's folders and the page files were made, so only what the job creates
    // is affected.
    qputenv("TMPDIR", QByteArray::fromStdString(notAFolder));
    struct Case {
        Format format;
        bool merge;
        int result;
    };
    const Case cases[] = {
        {Format::Xps, false, SaveImgProcess::XpsCreateFailed},
        {Format::Xps, true, SaveImgProcess::XpsCreateFailed},
        {Format::Pdf, true, SaveImgProcess::WriteFailed},
        {Format::Ofd, false, SaveImgProcess::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt(c.format));
        const JobRun run = runJob(request(fmt(c.format), c.merge, pages));
        EXPECT_EQ(run.result, c.result);
        // The working folder is needed before the first page is written, so there is no progress
        // and no output.
        EXPECT_TRUE(run.pages.empty());
        EXPECT_TRUE(savejob_test::folderNames(savePath()).empty());
    }
    qputenv("TMPDIR", saved);
    QFile::remove(QString::fromStdString(notAFolder));
}

TEST_F(SaveJob, WriterExceptionEndsTheJobWithWriteFailed)
{
    const QList<kovrel::ImageInfo> pages = patternPages(3);
    for (Format format : {Format::Pdf, Format::Tiff, Format::Ofd, Format::Bmp}) {
        SCOPED_TRACE(fmt(format));
        JobHooks hooks;
        // Thrown on the worker, from inside the writer's progress report.
        hooks.onPageWorker = [](SaveImgProcess*, int page) {
            if (page == 2)
                throw std::bad_alloc();
        };
        const JobRun run = runJob(request(fmt(format), format != Format::Bmp, pages), hooks);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, SaveImgProcess::WriteFailed);
        // Page 2 is in the list because the recording connection runs before the one that throws.
        EXPECT_EQ(run.pages, (std::vector<int>{1, 2}));
        // Bmp files written before the exception may still be here, and the next case needs an
        // empty folder.
        QDir(QString::fromStdString(savePath())).removeRecursively();
        QDir().mkpath(QString::fromStdString(savePath()));
    }
}

// Source and target are the same file for page 1, so a copy that empties its target before reading
// the source would lose the page.
TEST_F(SaveJob, BmpSavedOntoItsOwnPageFile)
{
    QList<kovrel::ImageInfo> pages = patternPages(2);
    // Read before the save, as the same file is its output and would be compared with itself
    // afterwards.
    const std::string before = kovrel_testing::readFile(s(pages[0].filePath));
    // The first page's output is its page file itself.
    pages[0].name = QFileInfo(pages[0].filePath).completeBaseName();
    kovrel::SaveImageInfo info = request(fmt(Format::Bmp), false, pages);
    // Together with the name set above, the output path of page 1 becomes 1700000000110.bmp in the
    // pages folder, which is its own source.
    info.savePath = QString::fromStdString(m_pages.path());
    const JobRun run = runJob(info);
    EXPECT_EQ(run.result, SaveImgProcess::Done);
    EXPECT_EQ(run.pages, (std::vector<int>{1, 2}));
    EXPECT_EQ(kovrel_testing::readFile(s(pages[0].filePath)), before);
    // The second page is saved under its normal name into the pages folder, where TearDown would
    // take it for a leftover.
    QFile::remove(QString::fromStdString(m_pages.file("scan_2.bmp")));
}

}  // namespace

// The program has its own main because mounts, environment and paths have to be ready before the
// first test.
int main(int argc, char** argv)
{
    return savejob_test::runTests(argc, argv);
}
