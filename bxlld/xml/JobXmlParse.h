// The job requests (ExecuteJobTemplate, OperateJob, GetJobList, GetJobListEx) and the job readers.
#pragma once

#include "bxdrv/common.h"

#include <ctime>
#include <string>
#include <string_view>

class JobXmlParse {
public:
    // The ExecuteJobTemplate request: the job template with the scan settings
    // of params, OID as machine identifier and mailbox boxId as destination,
    // stamped with the current local time.
    static std::string getScanTemplate(std::string_view OID, unsigned boxId, const BXParams& params);
    // The same, stamped with the given time (seconds since the epoch, written as local time).
    static std::string getScanTemplate(std::string_view OID, unsigned boxId, const BXParams& params,
                                       std::time_t now);
    // The OperateJob request for the operation cmd, with one "%s" for the job id.
    static std::string getOperateJobTemplate(std::string_view cmd);
    // OperateJob "Cancel" for jobID.
    static std::string getCancelJobTemplate(std::string_view jobID);
    // GetJobList for jobID.
    static std::string getJobStatusTemplate(std::string_view jobID);
    // GetJobListEx for the list type ("active" or "completed") and jobID.
    static std::string getJobStatusExTemplate(std::string_view listType, std::string_view jobID);

    // The job state of a GetJobList reply ("unknow" when absent). Throws for bad XML.
    static JobState parseJobStatus(std::string_view xmlData);
    // Fills result from the related-jobs part of a GetJobListEx reply; false,
    // result untouched, when the reply holds none. Throws for bad XML.
    static bool parseJobStatusEx(std::string_view xmlData, JobStateEx& result);
    // The JobState of a device state word; a word outside the table is logged and gives UnknowError.
    static JobState str2JobStatus(const std::string& sv);

    // The text at path in the document (up to its first zero byte), or dflt. Throws for bad XML.
    template <class T>
    static T getNodeVal(std::string_view xmlData, std::string_view path, const T& dflt);
};

template <>
std::string JobXmlParse::getNodeVal<std::string>(std::string_view xmlData, std::string_view path,
                                                 const std::string& dflt);
