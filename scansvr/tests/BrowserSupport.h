// A receiver's main window in private folders (no FTP server), with helpers that wait for the browser's work.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DocSupport.h"
#include "common/Clock.h"
#include "testing/ModalAnswerer.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"

class FileListWidget;
class MainWindow;

namespace scansvr_test {

class ReceiverWindow {
public:
    // Data, root and home folders of its own; the build's JPEG tool, Debian's Tesseract.
    ReceiverWindow();
    ~ReceiverWindow();

    MainWindow* window() const { return m_window.get(); }
    FileListWidget* browser() const;
    // The root folder, or a path in it.
    QString root(const QString& name = QString()) const;
    QString data(const QString& name = QString()) const;
    QString work(const QString& name = QString()) const;
    // A file outside the root to copy from.
    QString in(const QString& name) const { return m_folders.in(name); }
    QString log() const { return m_folders.log(); }

    // Waits until no refresh, run or progress window is under way, and no page image file is still to be deleted.
    ::testing::AssertionResult idle(int timeoutMs = 120000) const;
    // Whether the window has settled: no refresh, run, save, turn or progress window under way.
    bool settled() const;
    // Serves events until every step of answerer has run. A dialog it still waits for once the window has settled
    // can no longer come: the test fails at once, naming it.
    ::testing::AssertionResult answered(kovrel_testing::ModalAnswerer& answerer, int limitMs = 120000) const;
    // Hands files that have "arrived" (already under the root) to the window, as the FTP server would.
    void arrive(const QStringList& paths) const;
    // The names in the table's name column and under the thumbnails, in row order.
    QStringList rows() const;
    QStringList thumbnails() const;
    // Checks (or unchecks) the table row of name.
    void check(const QString& name, bool on = true) const;
    // Ends the window once it is idle, as a user closes it (closed) or as a kill ends the program (not closed:
    // nothing of the closing runs), runs whileDown, then starts a new window on the same folders, as the program
    // starts, and waits until it has listed the root.
    void restart(bool closed, const std::function<void()>& whileDown = {});

private:
    DocFolders m_folders;
    kovrel_testing::TempDir m_root{"kovrel-root"};
    kovrel_testing::TempDir m_home{"kovrel-home"};
    QByteArray m_oldHome;
    std::unique_ptr<MainWindow> m_window;
};

// Fills folder's file system with the file folder/.filler until bytes are left above the uploads' reserve.
::testing::AssertionResult leaveAboveReserve(const QString& folder, qint64 bytes);
// Cuts that filler back in one step until bytes are left above the reserve: the room comes back all at once.
::testing::AssertionResult giveRoomBack(const QString& folder, qint64 bytes);

// The looks at the room for refusals that the debug log (its text) tells after the last line holding marker (all of
// them when the log was emptied since) that found none of `waiting` refusals for room fitting.
int looksFindingNoneFit(const QString& log, const QString& marker, int waiting);

// A test with a receiver window in the sandbox's private namespaces (skipped outside them).
class ReceiverTest : public ::testing::Test {
protected:
    // The application is there (in the sandbox) before the members of a test's own fixture are made: a box
    // answerer's timer among them works in a test run alone too.
    ReceiverTest();
    void SetUp() override;
    void TearDown() override;
    FileListWidget* browser() const { return r->browser(); }
    MainWindow* window() const { return r->window(); }
    // A tmpfs of sizeMiB on the working folder until the test ends (half of it is the uploads' reserve, a quarter of
    // the rest the page-image budget).
    ::testing::AssertionResult mountWork(int sizeMiB);
    // A tmpfs of sizeMiB on the data folder (its files copied onto it; the working folder in it) until the test
    // ends: to be made while the window is down (ReceiverWindow::restart).
    ::testing::AssertionResult mountData(int sizeMiB);

    std::unique_ptr<ReceiverWindow> r;

private:
    ::testing::AssertionResult mountTmpfs(const QString& at, int sizeMiB);

    QList<QByteArray> m_mounts;  // the last made first
};

// The JPEG tool of the build behind a stand-in that, while hold() is on, keeps its next run waiting (at most 60 s)
// until release(): the test can act while the tool works on a file. With input given, only a run whose input path
// holds that text is kept waiting (the others go on). The build's tool comes back with it.
class HeldTool {
public:
    HeldTool();
    ~HeldTool();
    void hold(const std::string& input = std::string()) const;
    bool held() const;
    void release() const { touch("go"); }
    void reset() const;

private:
    std::string file(const char* name) const { return m_stubs.folder() + "/" + name; }
    void touch(const char* name) const;
    kovrel_testing::StubPrograms m_stubs;
};

// The receiver's clock while it lives: the real one, moved on by the test (the pauses before a failed file is tried
// again are counted on it, and the ends of those pauses that the records store keeps); its wall clock may be put back
// as a user or a time service sets it, the monotonic one going on. A stopped clock (monotonic and wall time alike)
// moves only when the test moves it: how long the machine takes then decides nothing the receiver counts on it.
class SteppedClock : public kovrel::Clock {
public:
    enum class Runs { On, Stopped };
    explicit SteppedClock(Runs runs = Runs::On)
        : m_stoppedAt(runs == Runs::Stopped ? kovrel::Clock::monotonicMs() : 0)
        , m_wallStoppedAt(runs == Runs::Stopped ? kovrel::Clock::wallSeconds() : 0)
    {
        m_previous = kovrel::setClock(this);
    }
    ~SteppedClock() override { kovrel::setClock(m_previous); }
    std::uint64_t monotonicMs() override
    {
        return (m_stoppedAt != 0 ? m_stoppedAt : kovrel::Clock::monotonicMs()) + m_offset.load();
    }
    std::time_t wallSeconds() override
    {
        return (m_stoppedAt != 0 ? m_wallStoppedAt : kovrel::Clock::wallSeconds()) +
               static_cast<std::time_t>(m_offset.load() / 1000) - m_putBack.load();
    }
    void advance(std::uint64_t ms) { m_offset += ms; }
    void putWallBack(std::time_t seconds) { m_putBack += seconds; }

private:
    const std::uint64_t m_stoppedAt;  // 0: the clock runs
    const std::time_t m_wallStoppedAt;  // the wall clock where it was stopped
    std::atomic<std::uint64_t> m_offset{0};
    std::atomic<std::time_t> m_putBack{0};
    kovrel::Clock* m_previous = nullptr;
};

// Serves events until the GUI thread has handled `ticks` ticks of a timer: it answers while work runs elsewhere.
::testing::AssertionResult handlesEvents(int ticks = 50);

// The tessdata folder of the installed Tesseract.
QString tessdataFolder();

// The types of the file dialog's type box when the browser saves, in its order.
enum class SaveType { Bmp, Tiff, Jpg, Ofd, Pdf };

// Answers to the save dialogs, each pressing OK: the file dialog with type chosen and path typed (a file, or a
// folder when several files are saved); the OCR text panel's save dialog with path typed, as a searchable PDF when
// pdf is set (else as text).
kovrel_testing::ModalAnswerer::Action fileDialogSaving(const QString& path, SaveType type);
kovrel_testing::ModalAnswerer::Action ocrSaveDialogSaving(const QString& path, bool pdf);

}  // namespace scansvr_test
