// Test helpers of the save job: a private world (install root, temporary folder, mounts),
// page files, jobs run on the real pool from this thread's event loop, stand-in OCR engines.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SaveImgProcess/SaveImageInfo.h"
#include "SaveImgProcess/SaveImgProcess.h"
#include "testing/TempDir.h"

namespace savejob_test {

// A format's value in a request.
inline int fmt(kovrel::Format format)
{
    return static_cast<int>(format);
}

// The test program's private world, made by main before any thread starts:
// KOVREL_ROOT (the install paths, the per-user data folder, the real OCR
// engine and its language data linked at the engine paths), TMPDIR, and a
// private mount namespace when the program may make one.
struct World {
    std::string root;         // KOVREL_ROOT
    std::string tmp;          // TMPDIR during the tests
    std::string engine;       // the real OCR engine's path under the root
    bool privateMounts = false;
    std::string mountsWhy;    // why there are no private mounts
};
const World& world();
// Sets up the world and runs every test; the main of the test programs.
int runTests(int argc, char** argv);

// A page picture: white with the words drawn large in black (one line each), or a
// seeded pattern when there are no words; in the given format (RGB888, Grayscale8, Mono).
QImage pagePicture(int width, int height, QImage::Format format, const QStringList& words = {},
                   const QString& family = QStringLiteral("DejaVu Sans"));
// Writes the picture as a BMP page file at dpi (as the scan writes page files)
// and returns its page record: name, file path, size, colour mode, resolution.
kovrel::ImageInfo pageFile(const QImage& picture, const std::string& path, const QString& name, int dpi = 200);

// What one job reported.
struct JobRun {
    bool finished = false;
    int result = -1;
    std::vector<int> pages;  // currSavePage_sig values in order
};
// Hooks into a run: onPage runs on this (the job's) thread for every page while the
// worker waits for it; onPageWorker on the worker thread, directly; whileWaiting on
// this thread between events, until it returns true.
struct JobHooks {
    std::function<void(kovrel::SaveImgProcess*, int)> onPage;
    std::function<void(kovrel::SaveImgProcess*, int)> onPageWorker;
    std::function<bool(kovrel::SaveImgProcess*)> whileWaiting;
    bool cancelBeforeStart = false;  // onCancel between setSaveInfo and the start
};
// Makes the job here, as the dialog does, queues onSave on the process-wide pool and
// runs this thread's events until saveFinished (at most limitMs, scaled).
JobRun runJob(const kovrel::SaveImageInfo& info, const JobHooks& hooks = JobHooks(), int limitMs = 240000);

// Names in a folder (no "." and ".."), sorted.
std::vector<std::string> folderNames(const std::string& folder);
// Names in a folder that start with prefix.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix);

// A stand-in OCR engine: a /bin/sh script written into folder, made executable.
std::string writeEngine(const std::string& folder, const std::string& name, const std::string& body);

// Pages of a PDF file as pdfinfo gives them (-1 when it cannot be read).
int pdfPages(const std::string& pdf);
// Directories of a TIFF file (-1 when it cannot be read).
int tiffDirectories(const std::string& tiff);
// The archive passes unzip -t and every XML part of it passes xmllint.
void expectPackageValid(const std::string& zip, const std::string& scratch);
// Entries of a zip package that start with prefix and end with end.
int countEntries(const std::string& zip, const std::string& prefix, const std::string& end);
// The text that pdftotext reads from a PDF.
std::string pdfText(const std::string& pdf);
// Lower-case copy.
std::string lower(std::string text);

// Base of the job tests: a save folder and a pages folder of their own; after each
// test no temporary JPEG folder in TMPDIR, no input image beside the pages and no
// list file in the data folder is left.
class SaveJobTest : public ::testing::Test {
protected:
    void TearDown() override;
    std::string savePath() const { return m_save.path(); }
    // A request of the pages into the save folder.
    kovrel::SaveImageInfo request(int format, bool merge, const QList<kovrel::ImageInfo>& pages) const;
    // Three pages with words (colour, grey, black and white; three sizes).
    QList<kovrel::ImageInfo> textPages();
    // count small pattern pages.
    QList<kovrel::ImageInfo> patternPages(int count);

    kovrel_testing::TempDir m_save{"savejob-out"};
    kovrel_testing::TempDir m_pages{"savejob-pages"};
    std::vector<std::string> m_pageNames;  // page files made in m_pages
};

// The words drawn on textPages(), one list per page.
const std::vector<QStringList>& pageWords();

}  // namespace savejob_test
