// Runs scan jobs as the main window does: on the process-wide pool, each page received
// on this (the main) thread through a blocking queued connection, its event loop running.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Common/MetaTypes.h"
#include "ScanDriver/LLDDriver.h"
#include "common/ThreadPool.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

namespace job_test {

// The one application object of a test program (a queued signal needs an event loop).
inline void ensureApp()
{
    static int argc = 1;
    static char name[] = "scanjob-test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);
    kovrel::registerMetaTypes();
}

struct ReceivedPage {
    std::shared_ptr<kovrel::ScanParams> params;
    std::shared_ptr<kovrel::ImageInfo> info;
    std::shared_ptr<QByteArray> data;
    bool last = false;
};

// Runs until pred() holds or timeoutMs (scaled) of the time the test could run pass, with this thread's event
// loop turning.
inline bool spinUntil(const std::function<bool()>& pred, int timeoutMs)
{
    kovrel_testing::RunnableLimit limit(kovrel_testing::scaled(std::chrono::milliseconds(timeoutMs)));
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (pred() || limit.passed())
            loop.quit();
    });
    tick.start();
    if (!pred())
        loop.exec();
    return pred();
}

// One job: setScanParams and start on the pool; onPage runs on this thread for each page.
struct JobRun {
    kovrel::ScanStatus result = kovrel::ScanStatus(0);
    std::vector<ReceivedPage> pages;
};

inline JobRun runJob(kovrel::LLD::LLDDriver& driver, const kovrel::ScanParams& params,
                     const std::function<void(const ReceivedPage&)>& onPage = nullptr, int timeoutMs = 120000)
{
    ensureApp();
    JobRun run;
    QObject receiver;
    QObject::connect(
        &driver, &kovrel::DriverAdapter::receivedOneImage_sig, &receiver,
        [&](std::shared_ptr<kovrel::ScanParams> p, std::shared_ptr<kovrel::ImageInfo> info,
            std::shared_ptr<QByteArray> data, bool last) {
            run.pages.push_back({p, info, data, last});
            if (onPage)
                onPage(run.pages.back());
        },
        Qt::BlockingQueuedConnection);
    kovrel::LLD::LLDDriver* adapter = &driver;
    std::future<kovrel::ScanStatus> job = ThreadPool::instance().enqueue([adapter, params] {
        adapter->setScanParams(params);
        return adapter->start();
    });
    auto done = [&] { return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!spinUntil(done, timeoutMs)) {
        ADD_FAILURE() << "the job did not end in " << timeoutMs << " ms; cancelling it";
        driver.abort();
        // The job refers to the adapter: never return while it runs.
        if (!spinUntil(done, 30000))
            std::abort();
    }
    run.result = job.get();
    return run;
}

// Plants a /proc/meminfo with the given available memory under root.
inline void plantMeminfo(const std::string& root, unsigned long availableKiB)
{
    const std::string dir = root + "/proc";
    ::mkdir(dir.c_str(), 0700);
    kovrel_testing::writeFile(dir + "/meminfo", "MemTotal:       16318412 kB\nMemFree:         1000000 kB\n"
                                                "MemAvailable:   " +
                                                    std::to_string(availableKiB) + " kB\nBuffers:          1 kB\n");
}

}  // namespace job_test
