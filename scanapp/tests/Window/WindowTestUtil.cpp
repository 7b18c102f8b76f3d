// Helpers of the main-window tests.
#include "WindowTestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <chrono>

#include "Ability/Ability_A3.h"
#include "Ability/Ability_Tovik.h"
#include "Ability/Ability_Velmar.h"
#include "Common/Device/ScannerManager.h"
#include "Gui/MainWindow.h"
#include "Util/FileLocker.h"
#include "common/FixedPath.h"
#include "Util/Logger.h"
#include "testing/Waits.h"

namespace windowtest {

// A scripted driver stands in for a scanner here, next to the shared main window and small helpers
// for logs, files and waiting. The installed factory builds a ScriptedAdapter for a device; its
// start follows the Script held by the single ScriptedDevice and records there what happened,
// while the test steers and watches the same object. The device's mutex guards that state and its
// condition wakes the waiting side. The window is built on first use and has to be ended with
// destroyWindow.
ScriptedDevice& ScriptedDevice::instance()
{
    static ScriptedDevice device;
    return device;
}

// Meant for the time between jobs. A running start works on its own copy of the script, but the
// flags and counters cleared here are the ones it still uses.
void ScriptedDevice::reset(Script script)
{
    std::lock_guard<std::mutex> lock(mutex);
    m_script = std::move(script);
    released = false;
    held = false;
    aborts = 0;
    delivered = 0;
    abortStatus = kovrel::ScanStatus::Done;
    jobs.clear();
    lockSeen.clear();
}

Script ScriptedDevice::script()
{
    std::lock_guard<std::mutex> lock(mutex);
    return m_script;
}

// The flag stays set until the next reset, so a release that comes before the job reaches its hold
// is not lost: the job passes straight through.
void ScriptedDevice::release()
{
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
}

void ScriptedDevice::noteAbort(kovrel::ScanStatus status)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++aborts;
    abortStatus = status;
    changed.notify_all();
}

// The lock is taken for each check and not across the wait; otherwise start could never set held.
bool ScriptedDevice::waitHeld(int ms)
{
    return waitFor("the scripted device holding its job", [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }, ms);
}

namespace {

class ScriptedAdapter : public kovrel::DriverAdapter {
public:
    explicit ScriptedAdapter(kovrel::SimpleScannerInfo info) : m_info(std::move(info)) {}

    kovrel::ScanStatus open() override { return kovrel::ScanStatus::Done; }
    kovrel::ScanStatus close() override { return kovrel::ScanStatus::Done; }
    std::shared_ptr<QByteArray> read() override { return nullptr; }
    void setScanParams(const kovrel::ScanParams& params) override { m_params = params; }
    void abort() override { abort(kovrel::ScanStatus::Cancelled); }
    void abort(kovrel::ScanStatus status) override
    {
        // The flag is set before noteAbort takes the mutex and notifies, so a held job that wakes
        // up already sees it.
        m_aborted.store(true);
        ScriptedDevice::instance().noteAbort(status);
    }

    // Each call creates a new object that the adapter does not keep. Platforms other than 11, 13
    // and 14 yield null.
    kovrel::BaseAbility* getCapability() override
    {
        switch (static_cast<int>(m_info.m_platform)) {
        case 11:
            return new kovrel::Ability_A3(m_info.m_name, 0);
        case 13:
            return new kovrel::Ability_Velmar(m_info.m_name, 0);
        case 14:
            return new kovrel::Ability_Tovik(m_info.m_name, 0);
        default:
            return nullptr;
        }
    }

    // Delivers all pages within this one call, by signal, which is why read has nothing to return.
    // A script with no pages goes straight to its end status.
    kovrel::ScanStatus start() override
    {
        ScriptedDevice& device = ScriptedDevice::instance();
        m_aborted.store(false);
        const Script script = device.script();
        {
            std::lock_guard<std::mutex> lock(device.mutex);
            device.jobs.push_back(m_params);
            device.lockSeen.push_back(QFile::exists(QString::fromStdString(fixedPath(kScanRunningLockPath))));
        }
        auto params = std::make_shared<kovrel::ScanParams>(m_params);
        const std::uint32_t width = 64;
        const std::uint32_t height = 48;
        for (int n = 1; n <= script.pages; ++n) {
            // With holdAfter 1 the job stops before page 2, one page having been delivered; 0
            // stops it before the first. A value of pages or more never holds.
            if (n - 1 == script.holdAfter) {
                std::unique_lock<std::mutex> lock(device.mutex);
                device.held = true;
                device.changed.notify_all();
                kovrel_testing::waitOn("the held device let go", device.changed, lock,
                                       [&] { return device.released || m_aborted.load(); }, 20000);
                device.held = false;
            }
            // Checked after the hold, so a job aborted while held delivers no further page.
            if (m_aborted.load())
                return kovrel::ScanStatus::Cancelled;
            auto info = std::make_shared<kovrel::ImageInfo>();
            info->colorMode = kovrel::ColorMode::Gray;
            info->resolution = kovrel::Resolution(300);
            info->width = width;
            info->height = height;
            info->bytesPerLine = width;
            info->dataFormat = 12;
            info->index = n;
            for (int blank : script.blankPages)
                info->isBlankImage = info->isBlankImage || blank == n;
            // One byte per pixel, 64 * 48 = 3072 bytes, all with the value pageValue gives for
            // this page, so tests can tell pages apart.
            auto data = std::make_shared<QByteArray>(static_cast<int>(width * height), static_cast<char>(pageValue(n)));
            // Sent without holding the mutex, so a directly connected slot may use the
            // ScriptedDevice. The count goes up only after the slots have returned.
            emit receivedOneImage_sig(params, info, data, n == script.pages);
            std::lock_guard<std::mutex> lock(device.mutex);
            ++device.delivered;
        }
        // An abort during the last page still wins over the scripted end status.
        return m_aborted.load() ? kovrel::ScanStatus::Cancelled : script.endStatus;
    }

private:
    kovrel::SimpleScannerInfo m_info;
    kovrel::ScanParams m_params;
    std::atomic<bool> m_aborted{false};
};

MainWindow* g_window = nullptr;

}  // namespace

// Writes to the path fixedPath gives, so KOVREL_ROOT must be set before. 4096 megabytes become
// 4194304 kB available, while MemFree stays at 1000 kB.
void plantMemory(long megabytes)
{
    QFile file(QString::fromStdString(fixedPath("/proc/meminfo")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QStringLiteral("MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:   %1 kB\n")
                   .arg(megabytes * 1024)
                   .toLatin1());
}

bool& privateNetwork()
{
    static bool inside = false;
    return inside;
}

std::string logText()
{
    QFile file(QString::fromStdString(Logger::getLogger()->fileName()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

int logCount(const std::string& text)
{
    const std::string log = logText();
    int count = 0;
    // Matches do not overlap: "aa" is counted twice in "aaaa". The text must not be empty, as the
    // search moves on by its length.
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The iterator promises no order; sorting lets two lists be compared directly.
    files.sort();
    return files;
}

kovrel_testing::FakeUsb*& fakeUsb()
{
    static kovrel_testing::FakeUsb* bus = nullptr;
    return bus;
}

void installScriptedDriver()
{
    kovrel::ScannerManager::setDriverFactory(
        [](const kovrel::SimpleScannerInfo& info) { return std::make_shared<ScriptedAdapter>(info); });
}

// The first match in the table wins; an unknown platform gives a default-constructed info.
kovrel::SimpleScannerInfo modelOfPlatform(int platform)
{
    for (const auto& row : kovrel::ScannerManager::getInstance()->getSupportScanners())
        if (static_cast<int>(row.second.m_platform) == platform)
            return row.second;
    return {};
}

::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& pred, int ms)
{
    return kovrel_testing::waitForQtState(what, pred, ms);
}

MainWindow& window()
{
    if (g_window == nullptr)
        g_window = new MainWindow(nullptr);
    return *g_window;
}

void destroyWindow()
{
    if (g_window == nullptr)
        return;
    // The monitors are stopped while the window is still whole. Clearing the pointer afterwards
    // makes a second call do nothing.
    g_window->stopMonitors();
    delete g_window;
    g_window = nullptr;
}

}  // namespace windowtest
