// Helpers of the document tests: private data folder with the real JPEG tool, inputs made by cjpeg, tiffcp and Ghostscript.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

#include "testing/RunProgram.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"

namespace scansvr_test {

// A private data folder with the debug log on and the JPEG tool of the build.
class DocFolders {
public:
    DocFolders();
    QString data() const { return QString::fromStdString(m_dir.path()); }
    // A file in a private input folder (outside the data folder).
    QString in(const QString& name) const;
    QString log() const;
    const kovrel_testing::TempDir& dir() const { return m_dir; }

private:
    kovrel_testing::TempDir m_dir;
    kovrel_testing::TempDir m_input;
};

// Runs argv without a shell (bounded); its exit status, its output in *out.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);
std::string str(const QString& text);

// A PPM image: colour bands (or grey when grey is set) with a dark block.
bool writePpm(const QString& path, int width, int height, bool grey);
// A JPEG made by cjpeg from such an image (JFIF density dpi when dpi > 0, set afterwards).
bool makeJpeg(const QString& path, int width, int height, bool grey, int dpi = 0);
// A grey JPEG of a few hundred bytes whose frame header claims width x
// height pixels (scansim::makeClaimingJpeg): a decoder that believed it
// would fill the page with grey.
bool makeClaimingJpeg(const QString& path, int width, int height);
// A PDF of pages with the given texts, made by Ghostscript (landscape A4 when asked).
bool makePdf(const QString& path, const QStringList& texts, bool landscape = false);
// A multi-page TIFF made by tiffcp from single-page TIFFs of the images.
bool makeTiff(const QString& path, int pages, int width, int height);

// Black-and-white scans as a device sends them: Group 4 TIFF pages rendered by Ghostscript from text.
enum class Scan {
    DuplexLetters,  // 12 one-sided letters scanned on both sides at 600 dpi: 24 letter pages, every second one a
                    // nearly blank back (about 400 KB)
    BlankBacks,     // their 12 nearly blank backs alone (about 12 KB)
    SparseForms,    // 100 letter pages at 600 dpi of a heading and a few words each (about 500 KB)
    A3Sheet,        // one A3 drawing sheet at 1200 dpi
    TypedAt200,     // one letter page of typed text, as a device scans it at 200, 300 and 600 dpi
    TypedAt300,
    TypedAt600,
};
struct ScanFacts {
    const char* name;
    int pages;
    int width;
    int height;
    int dpi;
};
ScanFacts scanFacts(Scan scan);
bool makeScan(const QString& path, Scan scan);

// One conversion by the JPEG tool of the build as a program (data is its working folder), with its peak memory
// and processor time. Files beyond 2 GB are refused to it, so that an unbounded page cannot fill the disk.
kovrel_testing::RunResult measuredTool(const QString& data, const QString& mode, const QString& input,
                                       const QString& output);
// The files of the folder whose names hold "out": the outputs of a run, and anything left beside them.
QStringList outputsIn(const QString& folder);

// The JPEG tool of the build behind a recording stand-in (g_strtoolname
// points at it while it lives); the list file of a TIFF conversion is kept,
// and with slowSeconds > 0 every run logs its start and end ("S|E <ms>") and
// lasts that long.
class RecordingTool {
public:
    explicit RecordingTool(double slowSeconds = 0);
    ~RecordingTool();
    QString listCopy() const;
    QString calls() const;
    // The largest number of runs that were under way at one moment.
    int mostAtOnce() const;
    kovrel_testing::StubPrograms stubs;
};
// The same count from a log of "S <ms>" and "E <ms>" lines.
int mostAtOnce(const QString& log);

QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& data);

}  // namespace scansvr_test

// Texts in test messages.
inline std::ostream& operator<<(std::ostream& out, const QString& text)
{
    return out << text.toStdString();
}
