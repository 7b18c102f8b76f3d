// The XML texts of the OFD package: one line each, or with the line breaks of the scanner application's files.
#include "imaging/OfdXml.h"

namespace kovrel {
namespace imaging {
namespace ofd {

// Builds the XML texts of an OFD package by joining strings. The texts refer to one another: the
// strings of pageRef go into documentXml, those of multiMedia into documentResXml, and the
// resourceId given to contentXml has to be the id given to multiMedia for that image. The caller
// picks the ids and has to store each text under the path the others name.
const char* const kNamespace = "http://www.ofdspec.org/2016";

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The root element's start tag with the namespace first, then attributes.
std::string rootStart(const char* element, const std::string& attributes = std::string())
{
    // The attributes must bring their own leading space, and the caller has to close the element.
    return kDeclaration + "<" + element + " xmlns:ofd=\"" + kNamespace + "\"" + attributes + ">";
}

const char* lineEnd(bool lineBreaks)
{
    return lineBreaks ? "\n" : "";
}

}  // namespace

std::string escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Each character is looked at once, so the ampersand that begins a replacement is not escaped
    // again.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ofdXml()
{
    return rootStart("ofd:OFD", " Version=\"1.1\" DocType=\"OFD\"") +
           "<ofd:DocBody><ofd:DocInfo><ofd:Creator>KovrelOFDCreator</ofd:Creator>"
           "<ofd:CreatorVersion>1.0.1</ofd:CreatorVersion></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
           "</ofd:DocBody></ofd:OFD>";
}

std::string documentXml(int maxUnitId, const std::string& pageRefs, bool lineBreaks)
{
    const char* br = lineEnd(lineBreaks);
    // pageRefs goes in unescaped because it is markup already. The box of 210 by 297 mm is the
    // document's default; contentXml gives each page its own.
    return rootStart("ofd:Document") + "<ofd:CommonData><ofd:MaxUnitID>" + std::to_string(maxUnitId) +
           "</ofd:MaxUnitID>" + br + "<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>" + br +
           "</ofd:PageArea><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData><ofd:Pages>" +
           pageRefs + "</ofd:Pages></ofd:Document>" + br;
}

std::string pageRef(int id, int folderIndex, bool lineBreaks)
{
    // The ID and the folder number are independent: id 7 with folder 0 gives ID 7 at
    // Pages/Page_0/Content.xml.
    return "<ofd:Page ID=\"" + std::to_string(id) + "\" BaseLoc=\"Pages/Page_" + std::to_string(folderIndex) +
           "/Content.xml\"/>" + lineEnd(lineBreaks);
}

std::string documentResXml(const std::string& multiMedias)
{
    return rootStart("ofd:Res", " BaseLoc=\"Res\"") + "<ofd:MultiMedias>" + multiMedias +
           "</ofd:MultiMedias></ofd:Res>";
}

std::string multiMedia(int id, const std::string& fileName, const std::string& format, bool lineBreaks)
{
    // Both texts are escaped; a bare quote in the format would end its attribute. fileName is
    // relative to the Res folder that documentResXml sets as BaseLoc.
    return "<ofd:MultiMedia ID=\"" + std::to_string(id) + "\" Type=\"Image\" Format=\"" + escape(format) +
           "\"><ofd:MediaFile>" + escape(fileName) + "</ofd:MediaFile></ofd:MultiMedia>" + lineEnd(lineBreaks);
}

std::string contentXml(const std::string& width, const std::string& height, int layerId, int objectId,
                       int resourceId)
{
    const std::string& w = width;
    const std::string& h = height;
    // The CTM scales the image from a unit square, so 210 and 297 give 210 0 0 297 0 0 and fill
    // the page exactly. Both sizes go in unescaped and must be plain numbers.
    return rootStart("ofd:Page") + "<ofd:Area><ofd:PhysicalBox>0 0 " + w + " " + h +
           "</ofd:PhysicalBox></ofd:Area><ofd:Content><ofd:Layer ID=\"" + std::to_string(layerId) +
           "\" Type=\"Body\"><ofd:ImageObject ID=\"" + std::to_string(objectId) + "\" CTM=\"" + w + " 0 0 " + h +
           " 0 0\" Boundary=\"0 0 " + w + " " + h + "\" ResourceID=\"" + std::to_string(resourceId) +
           "\"/></ofd:Layer></ofd:Content></ofd:Page>";
}

}  // namespace ofd
}  // namespace imaging
}  // namespace kovrel
