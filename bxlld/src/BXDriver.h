// The driver behind one handle: scan into mailbox 200, follow or cancel the job, fetch the newest file as pages.
#pragma once

#include "AsyncHttpIO.h"
#include "Clock.h"
#include "DevXmlParse.h"
#include "FileManager.h"
#include "JobManager.h"
#include "Log.h"
#include "MailBoxManager.h"
#include "RecordDump.h"
#include "SoapRequests.h"
#include "Text.h"
#include "Tiff2RGB.h"

#include <memory>
#include <string>

namespace bxdrv {
inline constexpr const char* kDevicePort = "80";
inline constexpr int kMailBoxNumber = 200;
inline constexpr const char* kMailBoxName = "kovrel";
inline constexpr unsigned kPauseAfterCreateSeconds = 16;
}  // namespace bxdrv

// Every operation runs its exchanges one after the other on the caller's
// thread; one thread at a time per driver.
template <class http_io>
class BXDriver {
public:
    // Talks to the device once (device information) before returning.
    explicit BXDriver(const char* ipaddr) : BXDriver(ipaddr, bxdrv::kDevicePort) {}

    // The same on another port (tests and benchmarks reach a simulator there).
    BXDriver(const char* ipaddr, const char* port)
    {
        io_net = std::make_shared<http_io>(ipaddr, port);
        curDevInfo = std::make_unique<DevInfo>(getDevInfo());
        fm = std::make_unique<FileManager<http_io>>(bxdrv::kMailBoxNumber, io_net);
        jm = std::make_unique<JobManager<http_io>>(io_net);
        mm = std::make_unique<MailBoxManager<http_io>>(io_net);
    }

    virtual ~BXDriver() = default;
    BXDriver(const BXDriver&) = delete;
    BXDriver& operator=(const BXDriver&) = delete;

    // Empties mailbox 200 (or creates it and waits), then starts the scan job into it.
    virtual ScanState startScan(const BXParams& params)
    {
        BX_INFO("");
        MailBox box{};
        box.identifier = bxdrv::kMailBoxNumber;
        bxdrv::copyText(box.boxName, bxdrv::kMailBoxName);
        if (curDevInfo->oid[0] == '\0')
            return ConnectionRefused;
        if (mm->exists(box)) {
            BX_INFO("clear all files of box " << bxdrv::kMailBoxNumber);
            fm->delAll();
        } else {
            BX_INFO("mailbox not exists, creating mail box");
            mm->createMailBox(box, false);
            // The device needs time before the new mailbox takes a job.
            bxdrv::pauseSeconds(bxdrv::kPauseAfterCreateSeconds);
        }
        BX_INFO("execScanJob...");
        const auto started = jm->execScanJob(params, bxdrv::fieldText(curDevInfo->oid), bxdrv::kMailBoxNumber);
        if (started.first == Completed) {
            BX_INFO("execScanJob successful.");
            curJobId = started.second;
        }
        BX_INFO("execScanJob exit, state: " << static_cast<int>(started.first) << "  retStr: " << started.second);
        return started.first;
    }

    // Cancels the job of the last accepted start: true when the device's answer names it.
    virtual bool abortScan()
    {
        BX_INFO("abort scan, jobid: " << curJobId);
        if (curJobId.empty())
            return false;  // no job was started: nothing to cancel
        return jm->cancelJob(curJobId);
    }

    // One GetAttribute exchange; all texts empty without a usable answer.
    virtual DevInfo getDevInfo()
    {
        const auto reply =
            bxsoap::exchange(*io_net, bxsoap::kGetAttribute, DevXmlParse::getDevInfoTemplate());
        DevInfo info{};
        try {
            info = DevXmlParse::parseDevInfo(reply.body());
        } catch (const std::exception& e) {
            BX_ERROR("unreadable device information: " << e.what());
        }
        BX_INFO_DUMP(info);
        return info;
    }

    virtual JobState getJobStatus() { return jm->getJobStatus(curJobId); }

    virtual JobStateEx getJobStatusEx() { return jm->getJobStatusEx(curJobId); }

    // Downloads the mailbox's last listed file to dest and splits it into
    // page files; no pages unless the whole file arrived with status 200.
    virtual DavFileList getLatestImage(const char* dest)
    {
        DavFileList files = fm->getFileList();
        if (files.empty())
            return {};
        DavFile& entry = files.back();
        const bool downloaded = fm->saveFile(dest, entry);
        for (const DavFile& file : files)
            BX_INFO_DUMP(file);
        if (!downloaded) {
            BX_ERROR("download failed, no pages: " << bxdrv::fieldText(entry.href));
            return {};
        }
        return tiff2RGB(entry);
    }

    const std::string& currentJobId() const { return curJobId; }
    const DevInfo& deviceInfo() const { return *curDevInfo; }

private:
    std::unique_ptr<FileManager<http_io>> fm;
    std::unique_ptr<JobManager<http_io>> jm;
    std::unique_ptr<MailBoxManager<http_io>> mm;
    std::string curJobId;
    std::shared_ptr<http_io> io_net;
    std::unique_ptr<DevInfo> curDevInfo;
};
