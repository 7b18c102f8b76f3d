// The job service calls: start the scan job, cancel it, ask for its state.
#pragma once

#include "JobXmlParse.h"
#include "Log.h"
#include "SoapRequests.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace bxdrv {
// The JobState of a refused job start's fault subcode; UnknowError outside the table.
JobState faultState(const std::string& subcode);
}  // namespace bxdrv

template <class http_io>
class JobManager {
public:
    explicit JobManager(std::shared_ptr<http_io> hio) : io_net(std::move(hio)) {}

    // Starts the scan job. (Completed, job id) when the device accepted it;
    // (Unauthorized, "") for 401; the fault subcode's state and text for 500;
    // (UnknowError, "") for anything else, no reply and an unreadable reply.
    std::pair<JobState, std::string> execScanJob(const BXParams& params, std::string_view oid, unsigned boxId)
    {
        const auto reply =
            bxsoap::exchange(*io_net, bxsoap::kExecuteJobTemplate, JobXmlParse::getScanTemplate(oid, boxId, params));
        try {
            switch (reply.result_int()) {
            case 200:
                return {Completed, JobXmlParse::getNodeVal<std::string>(
                                       reply.body(), "env:Envelope.env:Body.ExecuteJobTemplateResponse.JobInfo.JobID",
                                       "")};
            case 401:
                return {Unauthorized, ""};
            case 500: {
                bxsoap::printReply(reply);
                std::string subcode = JobXmlParse::getNodeVal<std::string>(
                    reply.body(), "env:Envelope.env:Body.SOAP:Fault.detail.env:Subcode.env:Subcode.env:Value", "");
                return {bxdrv::faultState(subcode), subcode};
            }
            default:
                bxsoap::printReply(reply);
                return {UnknowError, ""};
            }
        } catch (const std::exception& e) {
            BX_ERROR("unreadable job start reply: " << e.what());
            return {UnknowError, ""};
        }
    }

    // Cancels jobID: true when the reply names exactly that job.
    bool cancelJob(std::string_view jobID)
    {
        const auto reply = bxsoap::exchange(*io_net, bxsoap::kOperateJob, JobXmlParse::getCancelJobTemplate(jobID));
        try {
            return JobXmlParse::getNodeVal<std::string>(reply.body(),
                                                        "env:Envelope.env:Body.OperateJobResponse.Identifier", "") ==
                   jobID;
        } catch (const std::exception& e) {
            BX_ERROR("unreadable cancel reply: " << e.what());
            return false;
        }
    }

    // The state of jobID; UnknowError without a usable reply.
    JobState getJobStatus(std::string_view jobID)
    {
        const auto reply = bxsoap::exchange(*io_net, bxsoap::kGetJobList, JobXmlParse::getJobStatusTemplate(jobID));
        try {
            return JobXmlParse::parseJobStatus(reply.body());
        } catch (const std::exception& e) {
            BX_ERROR("unreadable job list: " << e.what());
            return UnknowError;
        }
    }

    // The extended state of jobID: the active list first, the completed list
    // when the active one did not name the job's template.
    JobStateEx getJobStatusEx(std::string_view jobID)
    {
        JobStateEx result{};
        readJobListEx("active", jobID, result);
        if (result.jobName[0] == '\0')
            readJobListEx("completed", jobID, result);
        return result;
    }

private:
    void readJobListEx(std::string_view listType, std::string_view jobID, JobStateEx& result)
    {
        const auto reply =
            bxsoap::exchange(*io_net, bxsoap::kGetJobListEx, JobXmlParse::getJobStatusExTemplate(listType, jobID));
        try {
            JobXmlParse::parseJobStatusEx(reply.body(), result);
        } catch (const std::exception& e) {
            BX_ERROR("unreadable " << listType << " job list: " << e.what());
        }
    }

    std::shared_ptr<http_io> io_net;
};
