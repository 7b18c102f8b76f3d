// The device-information request (GetAttribute) and its reader.
#include "DevXmlParse.h"

#include "Namespaces.h"
#include "Text.h"
#include "XmlTree.h"

#include <map>

// Supplies the fixed GetAttribute request and reads its reply into a DevInfo. parseDevInfo first
// gathers the children of the Object element in a map, keyed by their name attribute, then copies
// the four it needs, so their order in the reply does not matter. The request must keep asking for
// the same four names that the reader looks up.
const std::string& DevXmlParse::getDevInfoTemplate()
{
    static const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <soap:Envelope " + bxns::envelopeDeclarations() +
        ">    <soap:Body>      <GetAttribute xmlns=\"" + bxns::vendor(bxns::kStatusConfig) +
        "\">        <Object name=\"" + std::string(bxns::kManagementRoot) +
        "\">          <Attribute name=\"Name\"/>          <Attribute name=\"ServiceIdentifier\"/>"
        "          <Attribute name=\"Version\"/>          <Attribute name=\"SSLStatus\"/>"
        "        </Object>      </GetAttribute>    </soap:Body>  </soap:Envelope>";
    return text;
}

DevInfo DevXmlParse::parseDevInfo(const std::string& xmlData)
{
    DevInfo info{};
    const bxxml::Tree doc = bxxml::readReply(xmlData);
    const bxxml::Tree& object = bxxml::childAt(doc, "env:Envelope.env:Body.GetAttributeResponse.Object");
    std::map<std::string, std::string> attributes;
    for (const auto& child : object) {
        if (!bxxml::isElement(child.first))
            continue;
        auto name = child.second.get_optional<std::string>("<xmlattr>.name");
        // If a name occurs twice, the later value replaces the earlier.
        if (name)
            attributes[*name] = child.second.data();
    }
    // operator[] yields an empty string for a name the reply left out, so that field becomes empty
    // and nothing throws.
    bxdrv::copyText(info.name, attributes["Name"]);
    bxdrv::copyText(info.oid, attributes["ServiceIdentifier"]);
    bxdrv::copyText(info.version, attributes["Version"]);
    bxdrv::copyText(info.sslStatus, attributes["SSLStatus"]);
    return info;
}
