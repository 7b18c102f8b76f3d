// The job requests and the job readers.
#include "JobXmlParse.h"

#include "Log.h"
#include "Namespaces.h"
#include "Text.h"
#include "XmlTree.h"

#include <boost/format.hpp>

#include <map>

namespace {

// Builds the SOAP requests that start, cancel and query a scan job, and reads the job replies into
// JobState and JobStateEx. A scan request is put together from parsed templates: the job template
// header, the process request that contains it, and the execute envelope around both. The cancel
// and status requests are texts with %s places filled by boost::format. Both status readers pass
// the device's word through str2JobStatus, so the same word gives the same JobState in each. The
// stored request texts are function-local statics, built on first use and shared unchanged
// afterwards.
constexpr const char* kTemplateName = "Kovrel Scan2MailBox";
// Written as jt:container on both jt:Acquire and jt:Distribute; the one constant keeps the two
// equal.
constexpr const char* kContainer = "bhgj23-skgpsyt2";

// The empty date and MachineOID elements are filled by getScanTemplate on a parsed copy; this text
// itself stays constant.
const std::string& jobTemplateHeader()
{
    static const std::string text =
        "<jt:JobTemplate jt:profile=\"1\" jt:version=\"3.10.0\" xmlns:jt=\"" + bxns::vendor(bxns::kJobTemplate) +
        "\">  <jt:Name>" + kTemplateName +
        "</jt:Name>  <jt:CreationDateTime/>  <jt:ModificationDateTime/>"
        "  <jt:TargetInterpreters>    <jt:MachineOID/>  </jt:TargetInterpreters>"
        "  <jt:ExecutionHints>    <jt:Resources>      <jt:Resource>Acquire/Scanner/Color</jt:Resource>"
        "      <jt:Resource>Distribute/Mailbox/Store</jt:Resource>    </jt:Resources>  </jt:ExecutionHints>"
        "  <jt:Keywords/></jt:JobTemplate>";
    return text;
}

// getScanTemplate reaches into this text by element path. get_child throws when an element is
// renamed or removed here, while put would quietly create a new one, so change paths and text
// together.
const std::string& processRequest()
{
    static const std::string text =
        "<soapENV:Envelope xml:lang=\"ja\" xmlns:jt=\"" + bxns::vendor(bxns::kJobTemplate) + "\" xmlns:soapENV=\"" +
        std::string(bxns::kSoapEnvelope) + "\" xmlns:xsi=\"" + std::string(bxns::kSchemaInstance) +
        "\">  <soapENV:Header/>  <soapENV:Body>    <jt:ProcessRequest>      <jt:Setup>        <jt:ExceptionHandler>"
        "          <jt:CatchAll jt:action=\"ContinueProcess\"/>        </jt:ExceptionHandler>      </jt:Setup>"
        "      <jt:DocumentProcess>        <jt:Acquire jt:container=\"" + std::string(kContainer) +
        "\">          <jt:Scanner>            <jt:Duplex jt:scanFrom=\"\"/>            <jt:InputMediumSize/>"
        "            <jt:ImageMode/>            <jt:ColorMode/>            <jt:Resolution/>"
        "            <jt:OutputMediumSize>              <jt:StandardMediumSize>NotSpecified</jt:StandardMediumSize>"
        "            </jt:OutputMediumSize>            <jt:Compression>              <jt:LossyLevel/>"
        "            </jt:Compression>          </jt:Scanner>        </jt:Acquire>        <jt:Distribute jt:container=\"" +
        std::string(kContainer) +
        "\">          <jt:Serialization>            <jt:Compression>NotSpecified</jt:Compression>"
        "            <jt:Format>NotSpecified</jt:Format>          </jt:Serialization>          <jt:Destinations>"
        "            <jt:Mailbox>              <jt:Name/>              <jt:FilingPolicy>NewAutoGenerate</jt:FilingPolicy>"
        "              <jt:BoxIdentifier/>            </jt:Mailbox>          </jt:Destinations>        </jt:Distribute>"
        "      </jt:DocumentProcess>    </jt:ProcessRequest>  </soapENV:Body></soapENV:Envelope>";
    return text;
}

// JobTemplateHeader and the inner JobTemplate are left empty as the places where getScanTemplate
// hangs the header and the process request.
const std::string& executeEnvelope()
{
    static const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope " + bxns::envelopeDeclarations() + " xmlns:mgt=\"" +
        bxns::vendor(bxns::kManagement) + "\" xmlns:jtm2=\"" + bxns::vendor(bxns::kJobTemplateExecution) +
        "\" xmlns:jtm=\"" + bxns::vendor(bxns::kJobTemplateManagement) +
        "\">  <soap:Body>    <jtm2:ExecuteJobTemplate xmlns=\"" + bxns::vendor(bxns::kJobTemplateManagement) +
        "\">      <JobTemplate>        <JobTemplateHeader/>        <JobTemplate/>      </JobTemplate>"
        "      <ErrorResponseTypeEnum>soapFault</ErrorResponseTypeEnum>    </jtm2:ExecuteJobTemplate>"
        "  </soap:Body></soap:Envelope>";
    return text;
}

const std::string& operateJobStored()
{
    static const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope " +
                                    bxns::envelopeDeclarations() + ">  <soap:Body>    <OperateJob xmlns=\"" +
                                    bxns::vendor(bxns::kJob) + "\"/>  </soap:Body></soap:Envelope>";
    return text;
}

// Used as a boost::format string: its number of %s places must equal the number of arguments, and
// any other percent sign would need doubling.
const std::string& getJobListStored()
{
    static const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <soap:Envelope " + bxns::envelopeDeclarations() +
        ">    <soap:Body>      <GetJobList xmlns=\"" + bxns::vendor(bxns::kJob) +
        "\">        <JobID>%s</JobID>      </GetJobList>      <Respond>        <JobID/>        <User/>"
        "        <JobStatus/>        <FaultReason/>      </Respond>    </soap:Body>  </soap:Envelope>\n";
    return text;
}

// The first %s is the list type and the second the job id; getJobStatusExTemplate supplies them in
// that order.
const std::string& getJobListExStored()
{
    static const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <soap:Envelope " + bxns::envelopeDeclarations() +
        ">    <soap:Body>      <GetJobListEx xmlns=\"" + bxns::vendor(bxns::kJobEx) +
        "\">        <ListType>%s</ListType>        <ChildrenInfo>true</ChildrenInfo>        <JobID>%s</JobID>"
        "      </GetJobListEx>    </soap:Body>  </soap:Envelope>\n";
    return text;
}

// Puts a params text (up to its first zero byte, at most its width) at path.
template <std::size_t N>
void putText(bxxml::Tree& node, const std::string& path, const char (&field)[N])
{
    node.put(path, bxdrv::fieldText(field));
}

}  // namespace

std::string JobXmlParse::getScanTemplate(std::string_view OID, unsigned boxId, const BXParams& params)
{
    return getScanTemplate(OID, boxId, params, std::time(nullptr));
}

// The document nests: the filled job template goes into the SOAP header of the process request,
// that envelope goes into RawData, and the job template goes in once more under JobTemplateHeader.
// push_back stores copies, so each tree must be complete before it is added to the next.
std::string JobXmlParse::getScanTemplate(std::string_view OID, unsigned boxId, const BXParams& params,
                                         std::time_t now)
{
    // Local time with a fixed zone text, whatever the machine's zone.
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[64] = {0};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S+08:00", &local);

    bxxml::Tree header = bxxml::readTemplate(jobTemplateHeader());
    bxxml::Tree& jt = header.get_child("jt:JobTemplate");
    jt.put("jt:CreationDateTime", std::string(stamp));
    jt.put("jt:ModificationDateTime", std::string(stamp));
    jt.put("jt:TargetInterpreters.jt:MachineOID", std::string(OID));

    bxxml::Tree request = bxxml::readTemplate(processRequest());
    bxxml::Tree& env = request.get_child("soapENV:Envelope");
    env.get_child("soapENV:Header").push_back({"jt:JobTemplate", jt});

    bxxml::Tree& process = env.get_child("soapENV:Body.jt:ProcessRequest.jt:DocumentProcess");
    bxxml::Tree& scanner = process.get_child("jt:Acquire.jt:Scanner");
    putText(scanner, "jt:Duplex", params.Duplex);
    // Setting the element's text above kept its attributes, so this replaces the empty jt:scanFrom
    // already in the template.
    putText(scanner, "jt:Duplex.<xmlattr>.jt:scanFrom", params.ScanFrom);
    bxxml::Tree& size = scanner.get_child("jt:InputMediumSize");
    // InputMediumPos counts only with "Custom": 0, 0, 210, 297 gives x 0, y 0, w 210 and h 297 in
    // mm. For another text, such as "A4", the positions are ignored and the text itself becomes
    // the standard size.
    if (bxdrv::fieldText(params.InputMediumSize) == "Custom") {
        bxxml::Tree custom;
        custom.put("<xmlattr>.jt:unit", "mm");
        custom.put("<xmlattr>.jt:x", std::to_string(params.InputMediumPos[0]));
        custom.put("<xmlattr>.jt:y", std::to_string(params.InputMediumPos[1]));
        custom.put("<xmlattr>.jt:w", std::to_string(params.InputMediumPos[2]));
        custom.put("<xmlattr>.jt:h", std::to_string(params.InputMediumPos[3]));
        size.push_back({"jt:NonStandardMediumSize", custom});
    } else {
        size.push_back({"jt:StandardMediumSize", bxxml::Tree(bxdrv::fieldText(params.InputMediumSize))});
    }
    putText(scanner, "jt:ImageMode", params.ImageMode);
    putText(scanner, "jt:ColorMode", params.ColorMode);
    putText(scanner, "jt:Resolution", params.Resolution);
    scanner.put("jt:Compression.jt:LossyLevel", std::to_string(params.LossyLevel));
    // The template has no jt:HeadPosition, so it is appended after jt:Compression, until then the
    // last child of jt:Scanner.
    scanner.push_back({"jt:HeadPosition", bxxml::Tree(bxdrv::fieldText(params.HeadPosition))});
    // -1 sends the element empty, 0 or more sends the number, and a value below -1 sends no
    // element.
    if (params.BlankImageCount == -1)
        scanner.push_back({"jt:BlankImageCount", bxxml::Tree()});
    else if (params.BlankImageCount >= 0)
        scanner.push_back({"jt:BlankImageCount", bxxml::Tree(std::to_string(params.BlankImageCount))});
    process.put("jt:Distribute.jt:Destinations.jt:Mailbox.jt:BoxIdentifier", std::to_string(boxId));

    bxxml::Tree doc = bxxml::readTemplate(executeEnvelope());
    bxxml::Tree& outer = doc.get_child("soap:Envelope.soap:Body.jtm2:ExecuteJobTemplate.JobTemplate");
    outer.get_child("JobTemplateHeader").push_back({"jt:JobTemplate", jt});
    outer.get_child("JobTemplate").push_back({"RawData", bxxml::Tree()});
    // Copies env as it stands now; later changes through scanner or process would not reach the
    // document.
    outer.get_child("JobTemplate.RawData").push_back({"soapENV:Envelope", env});
    return bxxml::writeDocument(doc);
}

// Returns a text still holding %s for the job id. cmd becomes the element name, so it must be a
// valid XML name: "Cancel" gives a Cancel element with %s as its text.
std::string JobXmlParse::getOperateJobTemplate(std::string_view cmd)
{
    bxxml::Tree doc = bxxml::readTemplate(operateJobStored());
    doc.get_child("soap:Envelope.soap:Body.OperateJob").push_back({std::string(cmd), bxxml::Tree("%s")});
    return bxxml::writeDocument(doc);
}

std::string JobXmlParse::getCancelJobTemplate(std::string_view jobID)
{
    static const std::string cancel = getOperateJobTemplate("Cancel");
    // The id goes into element text: escaped, so that no id can change the document.
    return (boost::format(cancel) % bxxml::escape(jobID)).str();
}

std::string JobXmlParse::getJobStatusTemplate(std::string_view jobID)
{
    return (boost::format(getJobListStored()) % bxxml::escape(jobID)).str();
}

std::string JobXmlParse::getJobStatusExTemplate(std::string_view listType, std::string_view jobID)
{
    return (boost::format(getJobListExStored()) % bxxml::escape(listType) % bxxml::escape(jobID)).str();
}

// A reply without the Status element falls back to "unknow", which the table maps to UnknowError
// without a log entry.
JobState JobXmlParse::parseJobStatus(std::string_view xmlData)
{
    const bxxml::Tree doc = bxxml::readReply(xmlData);
    return str2JobStatus(bxxml::textAt(doc, "env:Envelope.env:Body.GetJobListResponse.JobInfo.Status", "unknow"));
}

// Cuts the rj:RelatedJobs element out of the reply and reads only that. False means the name was
// not found and result is untouched; true does not promise that every field was present in the
// reply.
bool JobXmlParse::parseJobStatusEx(std::string_view xmlData, JobStateEx& result)
{
    static constexpr std::string_view kRelated = "rj:RelatedJobs";
    if (xmlData.size() < kRelated.size())
        return false;
    const std::size_t first = xmlData.find(kRelated);
    if (first == std::string_view::npos)
        return false;
    // Say the opening tag starts at offset 2 and the closing one at 19: the name is 14 characters
    // long, first is 3 and last is 21, so the slice runs from 2 up to, not including, 36.
    const std::size_t last = xmlData.rfind(kRelated);
    // From the "<" of the opening tag to the ">" of the closing one.
    const std::size_t begin = first == 0 ? 0 : first - 1;
    const std::size_t end = std::min(xmlData.size(), last + kRelated.size() + 1);
    const bxxml::Tree doc = bxxml::readReply(xmlData.substr(begin, end - begin));

    // The cut-out text has rj:RelatedJobs as its root, so paths start there and not at
    // env:Envelope. State, type, counts and mailbox data come from the Leaf job, reason and name
    // from the Root job.
    result.jobState = str2JobStatus(bxxml::textAt(doc, "rj:RelatedJobs.rj:Leaf.JobInfo.Status", "unknow"));
    bxdrv::copyText(result.stateReason,
                    bxxml::textAt(doc, "rj:RelatedJobs.rj:Root.JobInfo.DeviceJobInformation.StateReason"));
    bxdrv::copyText(result.jobType,
                    bxxml::textAt(doc, "rj:RelatedJobs.rj:Leaf.JobInfo.DeviceJobInformation.JobDetailType"));
    bxdrv::copyText(result.jobName,
                    bxxml::textAt(doc, "rj:RelatedJobs.rj:Root.JobInfo.FlowServiceJobInformation.TemplateName"));
    result.blankPages = bxxml::numberAt<uint>(doc, "rj:RelatedJobs.rj:Leaf.JobInfo.ScanImageInformation.BlankPages");
    result.pages = bxxml::numberAt<uint>(doc, "rj:RelatedJobs.rj:Leaf.JobInfo.ScanFilingInformation.Pages");
    result.mboxInfo.number = bxxml::numberAt<uint>(doc, "rj:RelatedJobs.rj:Leaf.JobInfo.MailBoxJobInformation.Number");
    result.mboxInfo.documentID =
        bxxml::numberAt<uint>(doc, "rj:RelatedJobs.rj:Leaf.JobInfo.MailBoxJobInformation.DocumentID");
    return true;
}

// The match is exact, case included. "retained" and "completed" both give Completed; "unknow" is
// listed so that the readers' default passes without being logged as an unknown state.
JobState JobXmlParse::str2JobStatus(const std::string& sv)
{
    static const std::map<std::string, JobState> table = {
        {"processing", Processing},
        {"paused", Paused},
        {"retained", Completed},
        {"completed", Completed},
        {"completedWithError", CompletedWithError},
        {"canceledBySystem", CanceledBySystem},
        {"unknow", UnknowError},
    };
    auto it = table.find(sv);
    if (it == table.end()) {
        BX_ERROR("unknown job state: " << sv);
        return UnknowError;
    }
    return it->second;
}

// Parses the whole reply on each call, so reading several values costs one parse apiece. dflt is
// the result when path leads to nothing.
template <>
std::string JobXmlParse::getNodeVal<std::string>(std::string_view xmlData, std::string_view path,
                                                 const std::string& dflt)
{
    const bxxml::Tree doc = bxxml::readReply(xmlData);
    return bxxml::textAt(doc, std::string(path), dflt);
}
