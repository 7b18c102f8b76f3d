// Shared helpers of the scan receiver's tests: the application, private folders, real clients run beside Qt's events.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <string>
#include <vector>

#include "testing/QtWaits.h"
#include "testing/TempDir.h"

namespace kovrel_testing {
class ModalAnswerer;
}

namespace scansvr_test {

// Adds a step that answers the next message box with its button 0 (escape),
// keeping its icon (QMessageBox::Icon) in *icon when given.
void answerBox(kovrel_testing::ModalAnswerer& answerer, int* icon = nullptr);

// Creates the test program's QApplication (offscreen) on first use, with a guard against message boxes that no
// test answers: while no answerer lives (ModalAnswer.h, kovrel_testing::ModalAnswerer), a message box that comes up
// fails the running test at once, naming its text, and is closed, instead of holding the test until its time limit.
void ensureApp();

// The receiver's limits on the outside programs it runs (the JPEG tool, Ghostscript, qpdf, the OCR program) count the
// wall clock: set to its own values scaled and grown by the test's slowdown now (testing/Waits.h). Done before every
// test of a program that links these helpers; a test that reaches such a limit after long work does it again.
void growOutsideProgramLimits();

// Points the receiver's data and working folders at dir (which must exist).
void useDataFolder(const std::string& dir);

// Runs argv without a shell on a helper thread, bounded by timeoutS seconds
// (it is ended then, and the status is -1), while this thread keeps serving
// Qt's events. Returns the exit status; output and errors go to *out.
int runServed(const std::vector<std::string>& argv, std::string* out = nullptr, int timeoutS = 60);

// The argument vector of a test peer written in Python here (scansvr/tests/<script>) with its arguments: its sockets'
// time-outs and its waits are timeoutS seconds grown by the test's slowdown now (testing/Waits.h).
std::vector<std::string> pythonPeer(const std::string& script, int timeoutS, const std::vector<std::string>& args);

// Serves Qt's events until done() holds, at most timeoutMs (scaled, testing/QtWaits.h); a failure names `what`, the
// state waited for.
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& done, int timeoutMs = 20000);

// Serves Qt's events until done() holds, for at most limitMs (scaled as every wait of Waits.h); a failure names
// `what`, the state waited for.
::testing::AssertionResult waitServed(const std::string& what, const std::function<bool()>& done,
                                      int limitMs = 60 * 1000);

// A TCP port that was free on 127.0.0.1 a moment ago.
int freePort();

// Whether our FTP server answers on 127.0.0.1:port with its greeting.
bool greets(int port);

// Waits for a socket, as for a state (testing/Waits.h), until it is connected (false when it was refused), or until
// it holds a line (false when the connection ended first).
bool waitConnected(QTcpSocket& socket, int limitMs = 5000);
bool waitForLine(QTcpSocket& socket, int limitMs = 5000);

// A tmpfs mounted on a folder (made when missing) while it lives, in this program's mount namespace (the sandbox's):
// it goes at the end of its scope whatever the test did, before the test's folders go.
class Tmpfs {
public:
    // options as mount(8) takes them ("size=64m,mode=0700").
    Tmpfs(const QString& at, const std::string& options);
    ~Tmpfs() { unmount(); }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    // Whether it was mounted (else why not).
    ::testing::AssertionResult mounted() const;
    // Unmounts it now (lazily: what still holds a file in it keeps that).
    void unmount();

private:
    QByteArray m_at;
    bool m_mounted = false;
    int m_error = 0;
};

// An exFAT file system in an image file, mounted over a folder through FUSE on a loop device that goes with the mount:
// a file system that numbers its files anew.
class ExfatMount {
public:
    ExfatMount() = default;
    ~ExfatMount() { unmount(); }
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    // What this machine lacks for it ("" when it has all).
    static std::string missing();
    // Makes the file system in image (64 MiB); "" when done, else what failed.
    std::string make(const std::string& image);
    // Mounts the file system of image at at; "" when done, else what failed. elsewhere: on another loop device than
    // the first free one, as a stick plugged into another port comes back on another device.
    std::string mount(const std::string& image, const std::string& at, bool elsewhere = false);
    // Unmounts it now (lazily: descriptors still open keep it until they close).
    void unmount();

private:
    std::string m_at;
};

// An overlay of a lower and an upper folder (on one file system, with a work folder beside them) mounted over a
// folder: its files keep the numbers of the files beneath it, and the mount has a device number of its own.
class OverlayMount {
public:
    OverlayMount() = default;
    ~OverlayMount() { unmount(); }
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;

    // "" when mounted, else what failed.
    std::string mount(const QString& lower, const QString& upper, const QString& work, const QString& at);
    void unmount();

private:
    QByteArray m_at;
};

// A private $KOVREL_ROOT while it lives, where the outside programs are the
// machine's own (linked), so that a test can put a stand-in for one of them
// with StubPrograms::add(kovrel::Program, body). The earlier value comes back
// at the end.
class ProgramRoot {
public:
    ProgramRoot();
    ~ProgramRoot();
    ProgramRoot(const ProgramRoot&) = delete;
    ProgramRoot& operator=(const ProgramRoot&) = delete;
    const std::string& path() const { return m_dir.path(); }

private:
    kovrel_testing::TempDir m_dir{"kovrel-programs"};
    bool m_hadRoot = false;
    std::string m_oldRoot;
};

// A text as "Config.dat" holds it, built by hand: 32-bit byte count, UTF-16 big-endian.
std::string counted(const QString& text);

// Writes size bytes of varied content to path.
bool writeSample(const std::string& path, size_t size, unsigned seed);

// Mode, size, modification time and bytes of a path itself (a link is not
// followed), to tell whether anything changed it; "none" when nothing is there.
std::string fileState(const std::string& path);

}  // namespace scansvr_test
