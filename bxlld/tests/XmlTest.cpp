// Request documents and reply readers of the device's SOAP and WebDAV services.
#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "DavXmlParse.h"
#include "DevXmlParse.h"
#include "JobXmlParse.h"
#include "MailBoxXmlParse.h"
#include "RecordDump.h"
#include "SoapRequests.h"
#include "Limits.h"
#include "Text.h"
#include "XmlShape.h"
#include "XmlTree.h"
#include "testing/TestEnv.h"

namespace {

// The prefix env is part of every path that reads these replies, because property_tree keeps
// prefixes as plain text and resolves no namespaces. The request documents use soap instead, so
// the two sets of paths differ.
const char* const kEnv = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
                         "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>";
const char* const kEnvEnd = "</env:Body></env:Envelope>";

// The inner text goes in as it stands, so a case that needs a literal ampersand or angle bracket
// must write the entity itself.
std::string envelope(const std::string& inner)
{
    return kEnv + inner + kEnvEnd;
}

// xmllint's verdict on a document: empty when well-formed.
std::string lint(const std::string& doc)
{
    std::string out;
    // The "-" makes xmllint read standard input, which is where the document is handed over;
    // --noout drops the echoed document, so the output holds complaints alone.
    const int rc = kovrel_testing::runProgram({"xmllint", "--noout", "-"}, &out, doc);
    // The exit code is part of the text, so a failure gives a non-empty verdict even when the
    // program printed nothing.
    return rc == 0 ? std::string() : "xmllint " + std::to_string(rc) + ": " + out;
}

// Requests are read back with the reader meant for device replies, so they also have to stay
// within its depth and node limits.
bxxml::Tree parse(const std::string& doc)
{
    return bxxml::readReply(doc);
}

// Child element names of a node, in order.
std::vector<std::string> children(const bxxml::Tree& node)
{
    // Entries that are not elements, such as the <xmlattr> node property_tree adds for attributes,
    // are passed over. Comparing the result with a full list therefore catches a missing, an extra
    // and a misplaced element at once.
    std::vector<std::string> names;
    for (const auto& c : node)
        if (bxxml::isElement(c.first))
            names.push_back(c.first);
    return names;
}

// A complete set of scan settings that each test copies and then changes in the one or two fields
// it is about. The record starts zeroed, so fields not named here, such as InputMediumPos, are 0.
BXParams params()
{
    BXParams p{};
    bxdrv::copyText(p.InputMediumSize, "A4");
    bxdrv::copyText(p.Duplex, "Simplex");
    bxdrv::copyText(p.ScanFrom, "Front");
    bxdrv::copyText(p.HeadPosition, "Top");
    bxdrv::copyText(p.ImageMode, "Text");
    bxdrv::copyText(p.ColorMode, "FullColor");
    bxdrv::copyText(p.Resolution, "Dpi300");
    p.LossyLevel = 3;
    // A count of -2 keeps jt:BlankImageCount out of the document, so a test that expects the
    // element must set its own count.
    p.BlankImageCount = -2;
    return p;
}

}  // namespace

TEST(RequestDocuments, EveryRequestIsWellFormed)
{
    MailBox box{200, "kovrel"};
    // The first member of each pair is a label for the failure message and is not compared with
    // anything in the document.
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"GetAttribute", DevXmlParse::getDevInfoTemplate()},
        {"GetMailBox", MailBoxXmlParse::getMailBoxListTemplate()},
        {"AddMailBox", MailBoxXmlParse::getAddMailBoxTemplate(box)},
        {"ExecuteJobTemplate", JobXmlParse::getScanTemplate("1.2.3", 200, params())},
        {"OperateJob", JobXmlParse::getCancelJobTemplate("J1")},
        {"GetJobList", JobXmlParse::getJobStatusTemplate("J1")},
        {"GetJobListEx", JobXmlParse::getJobStatusExTemplate("active", "J1")},
        {"propfind", DavXmlParse::getFilesTemplate()},
    };
    for (const auto& d : docs) {
        EXPECT_EQ(lint(d.second), "") << d.first << "\n" << d.second;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. XML allows nothing ahead of the declaration, not even a blank.
        EXPECT_EQ(d.second.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << d.first;
    }
}

TEST(RequestDocuments, StoredDocumentsAreOneLineAndKeepTheirBlanks)
{
    for (const std::string& doc : {DevXmlParse::getDevInfoTemplate(), MailBoxXmlParse::getMailBoxListTemplate(),
                                   DavXmlParse::getFilesTemplate()}) {
        EXPECT_EQ(doc.find('\n'), std::string::npos) << doc;
        // The run of four blanks between two tags shows that the indentation of the stored text is
        // sent unchanged, although its line breaks are gone.
        EXPECT_NE(doc.find(">    <"), std::string::npos) << doc;
    }
    for (const std::string& doc :
         {JobXmlParse::getJobStatusTemplate("J1"), JobXmlParse::getJobStatusExTemplate("completed", "J1")}) {
        // find gives the first line feed, so when that is also the last character the document
        // holds exactly one, at its end.
        EXPECT_EQ(doc.find('\n'), doc.size() - 1) << doc;
    }
    // Written documents: the declaration's line feed, then no line breaks or indentation.
    MailBox box{200, "kovrel"};
    const std::string add = MailBoxXmlParse::getAddMailBoxTemplate(box);
    // The first line feed must come directly after the two characters of "?>", which is why 2 is
    // added to the position of the question mark.
    EXPECT_EQ(add.find('\n'), add.find("?>") + 2);
    EXPECT_EQ(add.find("> <"), std::string::npos);
    EXPECT_NE(add.find("<Identifier>200</Identifier><Name>kovrel</Name><PasswordMode>None</PasswordMode>"
                       "<DocumentAutoDelete>false</DocumentAutoDelete>"
                       "<DocumentTimeLimitDelete>true</DocumentTimeLimitDelete>"),
              std::string::npos)
        << add;
}

TEST(RequestDocuments, GetAttributeAsksForTheFourAttributes)
{
    const bxxml::Tree doc = parse(DevXmlParse::getDevInfoTemplate());
    // Dots separate the levels of a path, and the soap prefix has to be spelled out because it
    // belongs to the element name.
    const bxxml::Tree& get = doc.get_child("soap:Envelope.soap:Body.GetAttribute");
    EXPECT_EQ(get.get<std::string>("<xmlattr>.xmlns"),
              "http://www.kovrel.example/2003/12/ssm/management/statusConfig");
    const bxxml::Tree& object = get.get_child("Object");
    EXPECT_EQ(object.get<std::string>("<xmlattr>.name"), "urn:dawnpress:names:ssm:1.0:management:root");
    // The four Attribute elements share one key, and a lookup by path would return just the first.
    // Walking the children collects them all and keeps their order for the comparison.
    std::vector<std::string> names;
    for (const auto& a : object)
        if (a.first == "Attribute")
            names.push_back(a.second.get<std::string>("<xmlattr>.name"));
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "ServiceIdentifier", "Version", "SSLStatus"}));
}

TEST(RequestDocuments, JobIdsAreEscapedAndPlainIdsUnchanged)
{
    struct Case {
        std::string id;
        std::string written;
    };
    // The second id holds all three characters that need an entity in element text: J&1<x> is
    // written J&amp;1&lt;x&gt; and must read back as J&1<x>. The plain id J1 shows that nothing
    // else is altered.
    for (const Case& c : {Case{"J1", "J1"}, Case{"J&1<x>", "J&amp;1&lt;x&gt;"}}) {
        const std::string cancel = JobXmlParse::getCancelJobTemplate(c.id);
        EXPECT_NE(cancel.find("<OperateJob xmlns=\"http://www.kovrel.example/2003/12/ssm/management/job\"><Cancel>" +
                              c.written + "</Cancel></OperateJob>"),
                  std::string::npos)
            << cancel;
        EXPECT_NE(JobXmlParse::getJobStatusTemplate(c.id).find("<JobID>" + c.written + "</JobID>"), std::string::npos);
        const std::string ex = JobXmlParse::getJobStatusExTemplate("active", c.id);
        // The eight blanks between the elements come from the stored text and are part of the
        // comparison, so a change of its indentation shows up here.
        EXPECT_NE(ex.find("<ListType>active</ListType>        <ChildrenInfo>true</ChildrenInfo>        <JobID>" +
                          c.written + "</JobID>"),
                  std::string::npos)
            << ex;
        // Read back, each gives the id itself.
        EXPECT_EQ(parse(cancel).get<std::string>("soap:Envelope.soap:Body.OperateJob.Cancel"), c.id);
        EXPECT_EQ(lint(cancel), "");
    }
    // The operation name becomes the element name while %s stays in place, so this template still
    // needs the job id filled in before it can be sent.
    EXPECT_EQ(JobXmlParse::getOperateJobTemplate("Cancel").find("<Cancel>%s</Cancel>") != std::string::npos, true);
}

// The ampersand in the box name must become &amp; exactly once. Left alone, it would make the
// document malformed, which the lint check at the end would report.
TEST(RequestDocuments, MailBoxNameIsEscapedAsAnEntity)
{
    MailBox box{7, "a&b"};
    const std::string doc = MailBoxXmlParse::getAddMailBoxTemplate(box);
    EXPECT_NE(doc.find("<Identifier>7</Identifier><Name>a&amp;b</Name>"), std::string::npos) << doc;
    EXPECT_EQ(lint(doc), "");
}

TEST(RequestDocuments, ScanJobCarriesTheSettings)
{
    BXParams p = params();
    // The shared settings leave the blank image count out; a count of 3 brings the element in, so
    // that the list of the scanner's children below is complete.
    p.BlankImageCount = 3;
    const std::string text = JobXmlParse::getScanTemplate("1.3.6.1.4.1.5", 200, p);
    const bxxml::Tree doc = parse(text);
    const bxxml::Tree& outer =
        doc.get_child("soap:Envelope.soap:Body.jtm2:ExecuteJobTemplate");
    // This comparison fixes the order as well as the presence of the two children, and the same
    // holds for each list of children below.
    EXPECT_EQ(children(outer), (std::vector<std::string>{"JobTemplate", "ErrorResponseTypeEnum"}));
    EXPECT_EQ(outer.get<std::string>("ErrorResponseTypeEnum"), "soapFault");
    EXPECT_EQ(outer.get<std::string>("<xmlattr>.xmlns"), "http://www.kovrel.example/2003/12/ssm/management/jobTemplate");
    // The namespaces are split: the prefix jtm2 is declared on the root, while the default
    // namespace on ExecuteJobTemplate covers its children without a prefix, such as JobTemplate.
    // Both declarations are needed to place the elements correctly.
    const bxxml::Tree& root = doc.get_child("soap:Envelope");
    EXPECT_EQ(root.get<std::string>("<xmlattr>.xmlns:jtm2"),
              "http://www.kovrel.example/2005/12/ssm/management/jobTemplate");
    EXPECT_EQ(root.get<std::string>("<xmlattr>.xmlns:mgt"), "http://www.kovrel.example/2003/12/ssm/management");

    const bxxml::Tree& header = outer.get_child("JobTemplate.JobTemplateHeader.jt:JobTemplate");
    EXPECT_EQ(header.get<std::string>("<xmlattr>.jt:profile"), "1");
    EXPECT_EQ(header.get<std::string>("<xmlattr>.jt:version"), "3.10.0");
    EXPECT_EQ(header.get<std::string>("jt:Name"), "Kovrel Scan2MailBox");
    // The OID passed as the first argument is written twice, here and in the header of the inner
    // envelope, and both places are checked.
    EXPECT_EQ(header.get<std::string>("jt:TargetInterpreters.jt:MachineOID"), "1.3.6.1.4.1.5");
    EXPECT_EQ(children(header), (std::vector<std::string>{"jt:Name", "jt:CreationDateTime", "jt:ModificationDateTime",
                                                          "jt:TargetInterpreters", "jt:ExecutionHints",
                                                          "jt:Keywords"}));

    // RawData holds a second SOAP envelope as real elements, not as escaped text, so the path
    // simply goes on into it. The inner envelope has its own prefix, soapENV, next to the outer
    // soap.
    const bxxml::Tree& raw = outer.get_child("JobTemplate.JobTemplate.RawData.soapENV:Envelope");
    EXPECT_EQ(raw.get<std::string>("<xmlattr>.xml:lang"), "ja");
    EXPECT_EQ(children(raw), (std::vector<std::string>{"soapENV:Header", "soapENV:Body"}));
    EXPECT_EQ(raw.get<std::string>("soapENV:Header.jt:JobTemplate.jt:TargetInterpreters.jt:MachineOID"),
              "1.3.6.1.4.1.5");
    const bxxml::Tree& process = raw.get_child("soapENV:Body.jt:ProcessRequest");
    EXPECT_EQ(process.get<std::string>("jt:Setup.jt:ExceptionHandler.jt:CatchAll.<xmlattr>.jt:action"),
              "ContinueProcess");
    const bxxml::Tree& scanner = process.get_child("jt:DocumentProcess.jt:Acquire.jt:Scanner");
    EXPECT_EQ(children(scanner),
              (std::vector<std::string>{"jt:Duplex", "jt:InputMediumSize", "jt:ImageMode", "jt:ColorMode",
                                        "jt:Resolution", "jt:OutputMediumSize", "jt:Compression", "jt:HeadPosition",
                                        "jt:BlankImageCount"}));
    EXPECT_EQ(scanner.get<std::string>("jt:Duplex"), "Simplex");
    // ScanFrom ends up as an attribute of jt:Duplex and not as an element of its own, so the list
    // of children above cannot show it.
    EXPECT_EQ(scanner.get<std::string>("jt:Duplex.<xmlattr>.jt:scanFrom"), "Front");
    EXPECT_EQ(scanner.get<std::string>("jt:InputMediumSize.jt:StandardMediumSize"), "A4");
    EXPECT_EQ(scanner.get<std::string>("jt:ImageMode"), "Text");
    EXPECT_EQ(scanner.get<std::string>("jt:ColorMode"), "FullColor");
    EXPECT_EQ(scanner.get<std::string>("jt:Resolution"), "Dpi300");
    // The settings give no output size, yet the element is written with a fixed word instead of
    // being left out.
    EXPECT_EQ(scanner.get<std::string>("jt:OutputMediumSize.jt:StandardMediumSize"), "NotSpecified");
    EXPECT_EQ(scanner.get<std::string>("jt:Compression.jt:LossyLevel"), "3");
    EXPECT_EQ(scanner.get<std::string>("jt:HeadPosition"), "Top");
    EXPECT_EQ(scanner.get<std::string>("jt:BlankImageCount"), "3");
    const bxxml::Tree& distribute = process.get_child("jt:DocumentProcess.jt:Distribute");
    // The two container attributes are compared with each other and not with a literal: Distribute
    // must name the container that Acquire filled, whatever it is called. get throws if either
    // attribute is missing, so two absent ones do not pass as equal.
    EXPECT_EQ(distribute.get<std::string>("<xmlattr>.jt:container"),
              process.get<std::string>("jt:DocumentProcess.jt:Acquire.<xmlattr>.jt:container"));
    EXPECT_EQ(distribute.get<std::string>("jt:Destinations.jt:Mailbox.jt:BoxIdentifier"), "200");
    EXPECT_EQ(distribute.get<std::string>("jt:Destinations.jt:Mailbox.jt:FilingPolicy"), "NewAutoGenerate");
    EXPECT_EQ(lint(text), "");
}

TEST(RequestDocuments, BlankImageCountAndCustomSize)
{
    struct Case {
        short count;
        const char* expected;  // null: no element
    };
    // Negative counts are signals, not numbers: -2 leaves the element out and -1 writes it empty,
    // while 0 and 3 are written as digits. Zero must therefore not be treated as "not set".
    for (const Case& c : {Case{-2, nullptr}, Case{-1, ""}, Case{0, "0"}, Case{3, "3"}}) {
        BXParams p = params();
        p.BlankImageCount = c.count;
        const std::string text = JobXmlParse::getScanTemplate("1", 200, p);
        const bxxml::Tree doc = parse(text);
        const auto& scanner = doc.get_child(
            "soap:Envelope.soap:Body.jtm2:ExecuteJobTemplate.JobTemplate.JobTemplate.RawData.soapENV:Envelope."
            "soapENV:Body.jt:ProcessRequest.jt:DocumentProcess.jt:Acquire.jt:Scanner");
        // The optional lookup tells an absent element from one that is present but empty, which is
        // the whole difference between -2 and -1.
        auto blank = scanner.get_child_optional("jt:BlankImageCount");
        if (c.expected == nullptr) {
            EXPECT_FALSE(blank) << c.count;
        } else {
            ASSERT_TRUE(blank) << c.count;
            EXPECT_EQ(blank->data(), c.expected);
        }
        if (c.count == -1) {
            // Once parsed, <x/> and <x></x> look the same, so the short form is checked in the raw
            // text.
            EXPECT_NE(text.find("<jt:BlankImageCount/>"), std::string::npos);
        }
    }

    BXParams p = params();
    // The size word "Custom" switches from jt:StandardMediumSize to jt:NonStandardMediumSize,
    // whose numbers come from InputMediumPos in the order x, y, width, height: 0, 0, 210 and 297
    // millimetres.
    bxdrv::copyText(p.InputMediumSize, "Custom");
    p.InputMediumPos[0] = 0;
    p.InputMediumPos[1] = 0;
    p.InputMediumPos[2] = 210;
    p.InputMediumPos[3] = 297;
    const std::string text = JobXmlParse::getScanTemplate("1", 200, p);
    EXPECT_NE(text.find("<jt:InputMediumSize><jt:NonStandardMediumSize jt:unit=\"mm\" jt:x=\"0\" jt:y=\"0\" "
                        "jt:w=\"210\" jt:h=\"297\"/></jt:InputMediumSize>"),
              std::string::npos)
        << text;
}

TEST(RequestDocuments, ParamTextsStopAtTheirFieldWidth)
{
    BXParams p = params();
    // Every byte of the field becomes a D, so a reader that looked for a terminating zero would
    // run into the next member. The eight letters expected below are the full width of the field.
    std::memset(p.Duplex, 'D', sizeof p.Duplex);  // no terminating zero inside the field
    // The nine bytes are "Gray", a zero and "junk". Reading has to end at the zero, so the
    // leftover text behind it must not reach the document.
    std::memcpy(p.ColorMode, "Gray\0junk", 9);
    const bxxml::Tree doc = parse(JobXmlParse::getScanTemplate("1", 200, p));
    const auto& scanner = doc.get_child(
        "soap:Envelope.soap:Body.jtm2:ExecuteJobTemplate.JobTemplate.JobTemplate.RawData.soapENV:Envelope."
        "soapENV:Body.jt:ProcessRequest.jt:DocumentProcess.jt:Acquire.jt:Scanner");
    EXPECT_EQ(scanner.get<std::string>("jt:Duplex"), "DDDDDDDD");
    EXPECT_EQ(scanner.get<std::string>("jt:ColorMode"), "Gray");
}

TEST(RequestDocuments, TimeIsLocalWithAFixedZoneText)
{
    // The old value is copied into keep because setenv may invalidate the pointer getenv returned.
    // Afterwards the pointer serves only to tell "was set" from "was not set".
    const char* old = std::getenv("TZ");
    const std::string keep = old != nullptr ? old : "";
    setenv("TZ", "America/New_York", 1);
    // tzset makes the C library take over the new TZ value; it is called again after the value is
    // put back, so later tests see the original zone.
    tzset();
    struct tm t {};
    // tm counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 9;
    t.tm_min = 30;
    // With -1 mktime works out for itself whether daylight saving time applies on that day.
    t.tm_isdst = -1;
    const std::time_t when = mktime(&t);
    const std::string text = JobXmlParse::getScanTemplate("1", 200, params(), when);
    // The zone is put back before the first check that can throw or fail, so a failing expectation
    // does not leave the process in New York time.
    if (old != nullptr)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    const bxxml::Tree doc = parse(text);
    const auto& header =
        doc.get_child("soap:Envelope.soap:Body.jtm2:ExecuteJobTemplate.JobTemplate.JobTemplateHeader.jt:JobTemplate");
    // The clock digits are local time, 09:30 in New York, but the suffix is constant text: New
    // York would be -05:00 on that day. Anyone turning this value back into an instant must not
    // rely on the offset.
    EXPECT_EQ(header.get<std::string>("jt:CreationDateTime"), "2024-03-09T09:30:00+08:00");
    EXPECT_EQ(header.get<std::string>("jt:ModificationDateTime"), "2024-03-09T09:30:00+08:00");
}

TEST(SoapFields, ActionAndFieldsInOrder)
{
    bxhttp::TextRequest req;
    // The body <x/> is four bytes long, which gives the Content-Length of 4 expected below.
    bxsoap::fillSoapRequest(req, bxsoap::kGetJobListEx, "<x/>");
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& f : req)
        fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    // The whole list is compared, so the order of the fields counts and an additional one would
    // fail. The action for kGetJobListEx ends in #GetJobList, without the Ex, and its quotation
    // marks are part of the field value.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"SoapAction", "\"http://www.kovrel.example/2003/12/ssm/management/job#GetJobList\""},
                          {"Content-Type", "text/xml"},
                          {"Expect", "100-continue"},
                          {"Content-Length", "4"}}));
    EXPECT_EQ(std::string(req.target()), "/ssm/Management/Anonymous/Job");
    EXPECT_EQ(bxsoap::soapAction(bxsoap::kExecuteJobTemplate),
              "\"http://www.kovrel.example/2005/12/ssm/management/jobTemplate#ExecuteJobTemplate\"");
}

TEST(ReplyReaders, DeviceInformation)
{
    const std::string full = envelope(
        "<GetAttributeResponse><Object name=\"root\"><Attribute name=\"Name\">BX-1</Attribute>"
        "<Attribute name=\"ServiceIdentifier\">1.3.6</Attribute><Attribute name=\"Version\"> 2.0 </Attribute>"
        "<Attribute name=\"SSLStatus\">On</Attribute><Attribute name=\"Name\">BX-2</Attribute>"
        "<Other>x</Other></Object></GetAttributeResponse>");
    // Values are assigned by the name attribute of each Attribute element, not by position, and
    // the unrelated element Other has no effect.
    DevInfo info = DevXmlParse::parseDevInfo(full);
    EXPECT_STREQ(info.name, "BX-2");  // a later pair replaces an earlier one
    EXPECT_STREQ(info.oid, "1.3.6");
    EXPECT_STREQ(info.version, " 2.0 ");  // texts exactly as written
    EXPECT_STREQ(info.sslStatus, "On");

    info = DevXmlParse::parseDevInfo(envelope(
        "<GetAttributeResponse><Object><Attribute name=\"Name\">A-very-long-device-name</Attribute>"
        "</Object></GetAttributeResponse>"));
    EXPECT_STREQ(info.name, "A-very-long-dev");  // cut to 15 bytes and terminated
    EXPECT_STREQ(info.oid, "");

    // The last text is built with an explicit length of 4, since a plain literal would end at its
    // leading zero and just repeat the empty case. A reply that starts with a zero byte counts as
    // empty even when markup follows.
    for (const std::string& empty : {std::string(), std::string("  \n "), std::string("\0<x>", 4)}) {
        // info still holds the long name from the previous reply, so an empty string here also
        // shows that an empty reply yields a fresh record.
        info = DevXmlParse::parseDevInfo(empty);
        EXPECT_STREQ(info.name, "");
        EXPECT_STREQ(info.oid, "");
    }
    // Empty input gives an empty record, but text that is there and cannot be read as XML throws,
    // so callers have to handle both outcomes.
    EXPECT_THROW(DevXmlParse::parseDevInfo("<html>500 error"), boost::property_tree::xml_parser_error);
}

TEST(ReplyReaders, MailBoxList)
{
    const MailBoxList boxes = MailBoxXmlParse::parseMailBoxList(envelope(
        "<GetMailBoxResponse xmlns=\"urn:x\"><!-- note --><MailBox><Identifier>5</Identifier><Name>five</Name>"
        "</MailBox><Box><Identifier> 200 </Identifier><Name>a&amp;b</Name></Box>"
        "<MailBox><Identifier>5</Identifier><Name>again</Name></MailBox><MailBox><Name>none</Name></MailBox>"
        "<MailBox><Identifier>x1</Identifier></MailBox></GetMailBoxResponse>"));
    // Five entries become three boxes. The second 5 does not replace "five", and the entry with x1
    // falls under 0, where "none" already is, so the first entry for a number wins. The element
    // called Box is accepted just like MailBox.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_STREQ(boxes.at(5).boxName, "five");
    EXPECT_STREQ(boxes.at(200).boxName, "a&b");
    EXPECT_STREQ(boxes.at(0).boxName, "none");  // no number: filed under 0, the first of those counts
    EXPECT_TRUE(MailBoxXmlParse::parseMailBoxList("").empty());
}

TEST(ReplyReaders, JobStateWords)
{
    struct Case {
        const char* body;
        JobState state;
    };
    auto list = [](const std::string& status) {
        return envelope("<GetJobListResponse><JobInfo>" + status + "</JobInfo></GetJobListResponse>");
    };
    // Two words share one state: both retained and completed give Completed. An empty JobInfo
    // gives UnknowError just as an unknown word does, so the state alone does not tell the two
    // apart.
    const Case cases[] = {
        {"<Status>processing</Status>", Processing},
        {"<Status>paused</Status>", Paused},
        {"<Status>retained</Status>", Completed},
        {"<Status>completed</Status>", Completed},
        {"<Status>completedWithError</Status>", CompletedWithError},
        {"<Status>canceledBySystem</Status>", CanceledBySystem},
        {"<Status>unknow</Status>", UnknowError},
        {"", UnknowError},
        {"<Status>Completed</Status>", UnknowError},  // exact match only; an unknown word is logged
        {"<Status>aborted</Status>", UnknowError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobXmlParse::parseJobStatus(list(c.body)), c.state) << c.body;
    EXPECT_EQ(JobXmlParse::parseJobStatus(""), UnknowError);

    // Capturing has to begin before the call, because the log line goes to standard output;
    // fetching the text also ends the capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(JobXmlParse::str2JobStatus("aborted"), UnknowError);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
    EXPECT_NE(log.find("aborted"), std::string::npos) << log;
}

TEST(ReplyReaders, ExtendedJobState)
{
    // The facts about one job are spread over two entries: the Root entry supplies the state
    // reason and the job name, while the Leaf entry supplies the status, type, page counts and
    // mailbox numbers.
    const std::string related =
        "<rj:RelatedJobs xmlns:rj=\"urn:r\"><rj:Root><JobInfo><DeviceJobInformation><StateReason>done"
        "</StateReason></DeviceJobInformation><FlowServiceJobInformation><TemplateName>Kovrel Scan2MailBox"
        "</TemplateName></FlowServiceJobInformation></JobInfo></rj:Root><rj:Leaf><JobInfo><Status>retained"
        "</Status><DeviceJobInformation><JobDetailType>Scan</JobDetailType></DeviceJobInformation>"
        "<ScanImageInformation><BlankPages>2</BlankPages></ScanImageInformation><ScanFilingInformation><Pages>5"
        "</Pages></ScanFilingInformation><MailBoxJobInformation><Number>200</Number><DocumentID>17</DocumentID>"
        "</MailBoxJobInformation></JobInfo></rj:Leaf></rj:RelatedJobs>";
    // The envelope around the related jobs is not read: even a broken one does not matter.
    const std::string reply = "<env:Envelope><env:Body><Broken>" + related + "</env:Body></env:Envelope>";
    JobStateEx ex{};
    ASSERT_TRUE(JobXmlParse::parseJobStatusEx(reply, ex));
    // The status word here is retained, which maps to Completed as it does in the plain job list.
    EXPECT_EQ(ex.jobState, Completed);
    EXPECT_STREQ(ex.stateReason, "done");
    EXPECT_STREQ(ex.jobName, "Kovrel Scan2MailBox");
    EXPECT_STREQ(ex.jobType, "Scan");
    EXPECT_EQ(ex.blankPages, 2u);
    EXPECT_EQ(ex.pages, 5u);
    EXPECT_EQ(ex.mboxInfo.number, 200u);
    EXPECT_EQ(ex.mboxInfo.documentID, 17u);

    JobStateEx untouched{};
    // 99 is a marker: if a failed read wrote to the record, or cleared it first, the check after
    // the loop would notice.
    untouched.pages = 99;
    // The last body is a well-formed envelope without related jobs. It is turned down by the
    // return value and without an exception, just like the empty and the very short text.
    for (const std::string& body : {std::string(), std::string("<rj:Related/>"), std::string("short"), envelope("<GetJobListExResponse/>")})
        EXPECT_FALSE(JobXmlParse::parseJobStatusEx(body, untouched)) << body;
    EXPECT_EQ(untouched.pages, 99u);
}

TEST(ReplyReaders, NodeValuesDecodeEntitiesAndKeepBlanks)
{
    const std::string doc =
        envelope("<OperateJobResponse><Identifier> J&amp;1 </Identifier></OperateJobResponse>");
    // The third argument is the fallback. It is returned when the path leads nowhere or the
    // document is empty, whereas a malformed document throws and does not fall back.
    EXPECT_EQ(JobXmlParse::getNodeVal<std::string>(doc, "env:Envelope.env:Body.OperateJobResponse.Identifier", ""),
              " J&1 ");
    EXPECT_EQ(JobXmlParse::getNodeVal<std::string>(doc, "env:Envelope.env:Body.Missing", "dflt"), "dflt");
    EXPECT_EQ(JobXmlParse::getNodeVal<std::string>("", "a.b", "dflt"), "dflt");
    EXPECT_THROW(JobXmlParse::getNodeVal<std::string>("<a><b></a>", "a.b", ""),
                 boost::property_tree::xml_parser_error);
}

TEST(ReplyReaders, FileListing)
{
    const std::string listing =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:sss=\"urn:s\">"
        "<d:response><d:href>/dav/box-200/</d:href><d:propstat><d:prop><d:displayname>box</d:displayname>"
        "</d:prop></d:propstat></d:response>"
        "<d:response><d:href>http://10.0.0.5/dav/box-200/doc1.tif</d:href><d:propstat><d:prop>"
        "<d:displayname>doc1</d:displayname><d:getcontenttype>image/tiff</d:getcontenttype>"
        "<d:creationdate>2024-05-01</d:creationdate><d:getlastmodified>Wed</d:getlastmodified>"
        "<sss:Pages>3</sss:Pages><sss:ColorDepth>24</sss:ColorDepth><sss:ColorMode>Color</sss:ColorMode>"
        "<sss:ColorSpace>sRGB</sss:ColorSpace><sss:Compression>JPEG</sss:Compression><sss:Origin>Scan</sss:Origin>"
        "<sss:OutputMediumSize>A4</sss:OutputMediumSize><sss:PixelSize>100x50</sss:PixelSize>"
        "<sss:Resolution>300</sss:Resolution></d:prop></d:propstat>"
        "<d:propstat><d:prop><d:displayname>second</d:displayname></d:prop></d:propstat></d:response>"
        "<d:response><d:href>/dav/box-200/a-file-with-a-name-far-too-long.tif</d:href><d:propstat><d:prop>"
        "<d:displayname>a-file-with-a-name-far-too-long</d:displayname>"
        "<d:getcontenttype>image/tiff</d:getcontenttype><sss:ColorMode>Gray</sss:ColorMode>"
        "<sss:Pages>lots</sss:Pages></d:prop></d:propstat></d:response></d:multistatus>";
    // Three responses give two files: the first describes the box itself, has no content type and
    // is left out. In the second response a further propstat holds the name "second", but the
    // values of the first propstat stand.
    const DavFileList files = DavXmlParse::parseFileList(listing);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_STREQ(files[0].filename, "doc1");
    EXPECT_STREQ(files[0].contentType, "image/tiff");
    EXPECT_STREQ(files[0].href, "http://10.0.0.5/dav/box-200/doc1.tif");
    EXPECT_STREQ(files[0].creationTime, "2024-05-01");
    EXPECT_STREQ(files[0].lastModified, "Wed");
    EXPECT_EQ(files[0].pages, 3);
    EXPECT_EQ(files[0].colorDepth, 24);
    EXPECT_EQ(files[0].colorMode, BX_Color);
    EXPECT_STREQ(files[0].colorSpace, "sRGB");
    EXPECT_STREQ(files[0].compression, "JPEG");
    EXPECT_STREQ(files[0].origin, "Scan");
    EXPECT_STREQ(files[0].outputMediumSize, "A4");
    EXPECT_STREQ(files[0].pixelSize, "100x50");
    EXPECT_STREQ(files[0].resolution, "300");
    // The listing has no local path to offer, so this field stays empty here.
    EXPECT_STREQ(files[0].localHref, "");
    EXPECT_STREQ(files[1].filename, "a-file-with-a-name-far-");  // 23 bytes
    EXPECT_EQ(files[1].colorMode, BX_Gray);
    EXPECT_EQ(files[1].pages, 0);  // not a number
    EXPECT_EQ(files[1].colorDepth, 0);  // absent

    EXPECT_TRUE(DavXmlParse::parseFileList("").empty());
    // This entry has a content type but neither a link nor a name. It is refused with an exception
    // and not returned as a file with blank fields, unlike a page count that cannot be read, which
    // merely becomes 0.
    EXPECT_THROW(DavXmlParse::parseFileList(
                     "<d:multistatus><d:response><d:propstat><d:prop><d:getcontenttype>image/tiff"
                     "</d:getcontenttype></d:prop></d:propstat></d:response></d:multistatus>"),
                 std::runtime_error);
}

namespace {

std::string repeated(const std::string& piece, std::size_t n)
{
    std::string text;
    // The size is known beforehand, so one allocation is enough even for the cases with a hundred
    // thousand pieces.
    text.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        text += piece;
    return text;
}

// n levels of <a>, each opened with what follows its tag, closed in order.
std::string nest(std::size_t n, const std::string& inside = "")
{
    // For example, nest(2, "x") gives <a>x<a>x</a></a>: the inside text follows each opening tag
    // and nothing follows the closing ones.
    return repeated("<a>" + inside, n) + repeated("</a>", n);
}

}  // namespace

TEST(ReplyShape, NestingAndSizeBeyondTheLimitsAreRefusedBeforeReading)
{
    using bxdrv::kMaxXmlDepth;
    using bxdrv::kMaxXmlNodes;
    struct Case {
        const char* name;
        std::string doc;
        const char* refusal;  // null: read as usual
    };
    // Both messages spell out the limits as digits, while the documents below are built from
    // kMaxXmlDepth and kMaxXmlNodes. A change of either limit needs a change here too.
    const char* const deep = "nested deeper than 128 levels";
    const char* const many = "more than 100000 elements";
    // Sizes sit right at the edges: r plus 99,999 empty elements makes 100,000 nodes and is read,
    // one more is refused. With two attributes each element costs three nodes, so 33,334 of them
    // plus r make 100,003. The comment between the x texts keeps them apart, so 100,000 texts plus
    // r exceed the limit by one.
    const Case cases[] = {
        {"at the depth limit", nest(kMaxXmlDepth), nullptr},
        {"one level more", nest(kMaxXmlDepth + 1), deep},
        {"an empty element one level more", repeated("<a>", kMaxXmlDepth) + "<b/>" + repeated("</a>", kMaxXmlDepth),
         deep},
        {"30,000 levels never closed", repeated("<a>", 30000), deep},
        // Closing tags inside comments, CDATA, processing instructions and attribute values close nothing.
        {"closings in comments", nest(200, "<!--</a></a>-->"), deep},
        {"closings in CDATA", nest(200, "<![CDATA[</a>]]>"), deep},
        {"closings in instructions", nest(200, "<?pi </a>?>"), deep},
        {"closings in attribute values", repeated("<a x=\"</a>\" y='</a>'>", 200) + repeated("</a>", 200), deep},
        {"closings in a DOCTYPE", "<!DOCTYPE r [<!ENTITY e \"</a>\">]>" + nest(200), deep},
        {"at the node limit", "<r>" + repeated("<a/>", kMaxXmlNodes - 1) + "</r>", nullptr},
        {"one node more", "<r>" + repeated("<a/>", kMaxXmlNodes) + "</r>", many},
        {"attributes count", "<r>" + repeated("<a b='' c=''/>", kMaxXmlNodes / 3 + 1) + "</r>", many},
        {"texts count", "<r>" + repeated("x<!---->", kMaxXmlNodes) + "</r>", many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null refusal marks a document within both limits, which the reader has to accept
        // without any exception.
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(bxxml::readReply(c.doc));
            continue;
        }
        try {
            bxxml::readReply(c.doc);
            ADD_FAILURE() << "read";
        } catch (const boost::property_tree::xml_parser_error& e) {
            // The message has to be checked because ordinary syntax errors throw the same type:
            // the 30,000 unclosed levels would fail in the parser anyway, and only the text shows
            // that the depth limit stopped them first.
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(ReplyShape, DepthAndCountAreTheTreesOwn)
{
    struct Case {
        std::string doc;
        unsigned depth;
        std::size_t nodes;
    };
    // Nodes are elements, attributes and texts; declarations, comments and the DOCTYPE count for
    // nothing. In the second case a, x, b, the text t and c make 5. In the fourth, three elements
    // and four blank texts make 7, so whitespace between tags counts too. The last case has two
    // top elements side by side, hence depth 1.
    const Case cases[] = {
        {"<a/>", 1, 1},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- <b><b> --><a x='1'><b>t</b><c/></a>", 2, 5},
        {"<a><![CDATA[<b><b>]]><b y=\"<\"/></a>", 2, 4},
        {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a x CDATA '[<b>]'>]><a> <b> <c></c> </b> </a>", 3, 7},
        {"<a></a ><b></b\n>", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        // Limits of 100 are far above every case, so the walk runs to the end and the figures are
        // full counts, not the point where it gave up.
        const bxxml::Shape shape = bxxml::measureShape(c.doc, 100, 100);
        EXPECT_TRUE(shape.complete);
        EXPECT_EQ(shape.depth, c.depth);
        EXPECT_EQ(shape.nodes, c.nodes);
        EXPECT_NO_THROW(bxxml::readReply(c.doc));
    }
    // Faults of the text stop the walk; the reader then reports them.
    for (const std::string bad : {"<a>", "<a x=1/>", "text", "<a><!-- </a>", "< a/>"}) {
        SCOPED_TRACE(bad);
        // measureShape does not throw on faulty text; it reports complete as false, and the
        // exception comes from readReply.
        EXPECT_FALSE(bxxml::measureShape(bad, 100, 100).complete);
        EXPECT_THROW(bxxml::readReply(bad), boost::property_tree::xml_parser_error);
    }
}

TEST(RecordDumps, DeviceInformationAndFile)
{
    DevInfo info{};
    bxdrv::copyText(info.name, "ABC");
    bxdrv::copyText(info.oid, "1.2");
    std::ostringstream os;
    os << info;
    // Each value has a blank on both sides, so an empty field leaves two blanks before the line
    // feed. Comparing the whole text fixes this layout.
    EXPECT_EQ(os.str(), "Device information: \n            name: ABC \n            oid: 1.2 \n"
                        "            version:  \n            sslStatus:  \n");

    DavFile file{};
    bxdrv::copyText(file.filename, "doc1");
    file.pages = 3;
    file.colorDepth = 8;
    file.colorMode = BX_Gray;
    bxdrv::copyText(file.localHref, "/d/doc1.tiff");
    std::ostringstream fs;
    fs << file;
    EXPECT_EQ(fs.str().rfind("Dav file info: \n             filename: doc1 \n             contentType:  \n", 0), 0u);
    // The colour mode is printed as the number behind BX_Gray, not as a word.
    EXPECT_NE(fs.str().find("\n             pages: 3 \n             colorDepth: 8 \n             colorMode: 71 \n"),
              std::string::npos);
    EXPECT_NE(fs.str().find("\n             localHref: /d/doc1.tiff \n"), std::string::npos);
}

TEST(RecordDumps, FileOrderComparesNamesByteByByte)
{
    DavFile a{}, b{};
    struct Case {
        const char* left;
        const char* right;
        bool less;
    };
    // Names compare as text, so "10" comes before "9" although the number is larger. Equal names
    // are not less than each other, as sorting requires. The byte 0xff must rank above "a", which
    // fails if the bytes are compared as signed characters.
    for (const Case& c : {Case{"10", "9", true}, Case{"a", "b", true}, Case{"b", "a", false}, Case{"a", "a", false},
                          Case{"a", "ab", true}, Case{"\xff", "a", false}}) {
        // Both records are reused for every case, which works because copyText overwrites the rest
        // of the field with zeros.
        bxdrv::copyText(a.filename, c.left);
        bxdrv::copyText(b.filename, c.right);
        EXPECT_EQ(a < b, c.less) << c.left << " < " << c.right;
    }
}

TEST(Texts, CutToWidthLessOneAndTerminated)
{
    char field[8];
    // Filling the field with x first makes any byte that copyText leaves unwritten visible.
    std::memset(field, 'x', sizeof field);
    bxdrv::copyText(field, "abc");
    // The length of 8 is given on both sides so that the zeros are compared as well: three
    // letters, then five zeros up to the end of the field.
    EXPECT_EQ(std::string(field, 8), std::string("abc\0\0\0\0\0", 8));
    bxdrv::copyText(field, "abcdefghij");
    // Of the ten letters seven fit, because the eighth byte is kept for the terminating zero.
    EXPECT_EQ(std::string(field, 8), std::string("abcdefg\0", 8));
    EXPECT_EQ(bxdrv::fieldText(field), "abcdefg");
}
