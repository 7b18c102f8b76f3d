// Helpers of the main-window tests: a scripted driver adapter playing the device, one shared window.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Device/DriverAdapter.h"
#include "Common/Device/SimpleScannerInfo.h"
#include "testing/QtWaits.h"
#include "testing/UrlRecorder.h"

class MainWindow;

namespace kovrel_testing {
class FakeUsb;
}

namespace windowtest {

// What the scripted device does in its next jobs (shared by every adapter it makes).
struct Script {
    int pages = 4;
    std::vector<int> blankPages;  // page numbers (from 1) reported blank
    int holdAfter = -1;           // after this many pages the job waits for release() or an abort
    kovrel::ScanStatus endStatus = kovrel::ScanStatus::Done;
};

// The device side as the window sees it through the driver adapter.
class ScriptedDevice {
public:
    static ScriptedDevice& instance();
    void reset(Script script);
    Script script();
    // Lets a held job go on.
    void release();
    void noteAbort(kovrel::ScanStatus status);
    bool waitHeld(int ms);

    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool held = false;
    int aborts = 0;
    int delivered = 0;  // pages of the current job whose emission has returned
    kovrel::ScanStatus abortStatus = kovrel::ScanStatus::Done;
    std::vector<kovrel::ScanParams> jobs;  // parameters of every job started
    std::vector<bool> lockSeen;            // whether the scan-running lock file existed at each job start

private:
    Script m_script;
};

// Whether the program runs in a network namespace of its own (set by main).
bool& privateNetwork();

// The fake USB bus of a program that runs on one (set by main), else null.
kovrel_testing::FakeUsb*& fakeUsb();

// Registers the scripted adapter as the driver factory of the registry.
void installScriptedDriver();

// A supported model of the given platform from the registry.
kovrel::SimpleScannerInfo modelOfPlatform(int platform);

// Runs the event loop until pred holds, at most ms (scaled, testing/QtWaits.h); a failure names `what`, the state
// waited for.
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& pred, int ms = 10000);

// Gray value of page n (from 1) of every scripted job.
inline int pageValue(int n) { return (n * 37) % 250; }

// Plants $KOVREL_ROOT/proc/meminfo with the given available memory in MB.
void plantMemory(long megabytes);

// Everything the program has logged so far.
std::string logText();
// How often text occurs in the program's log so far.
int logCount(const std::string& text);

// Every file below a folder, sorted.
QStringList filesBelow(const QString& folder);

// Receives what the desktop would open while it lives (a stand-in xdg-open).
using UrlRecorder = kovrel_testing::UrlRecorder;

// The window of the program (made at first use; the monitors only run once per process).
MainWindow& window();
void destroyWindow();

}  // namespace windowtest
