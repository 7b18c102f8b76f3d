// The fault subcodes of a refused job start.
#include "JobManager.h"

namespace bxdrv {

JobState faultState(const std::string& subcode)
{
    static const std::map<std::string, JobState> table = {
        {"flt:TooManyJobs", TooManyJobs},
        {"flt:UsePlaten", UsePlaten},
        {"flt:InvalidJobFlow", InvalidJobFlow},
        {"flt:ServiceIsProcessing", ServiceIsProcessing},
    };
    auto it = table.find(subcode);
    return it == table.end() ? UnknowError : it->second;
}

}  // namespace bxdrv
