// The mailbox requests (GetMailBox, AddMailBox) and the mailbox list reader.
#include "MailBoxXmlParse.h"

#include "Namespaces.h"
#include "Text.h"
#include "XmlTree.h"

// Builds the two mailbox requests as SOAP text and turns a GetMailBox reply into a map keyed by
// number. The list request is one constant string, built on the first call, while the add request
// is parsed from a stored template, filled in and written out again. Replies are read through
// bxxml, so its lenient lookups and its exceptions shape what a caller gets.
const std::string& MailBoxXmlParse::getMailBoxListTemplate()
{
    static const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <soap:Envelope " +
                                    bxns::envelopeDeclarations() + ">    <soap:Body>      <GetMailBox xmlns=\"" +
                                    bxns::vendor(bxns::kMailBox) + "\"/>    </soap:Body>  </soap:Envelope>";
    return text;
}

MailBoxList MailBoxXmlParse::parseMailBoxList(std::string_view xmlData)
{
    MailBoxList boxes;
    const bxxml::Tree doc = bxxml::readReply(xmlData);
    // Prefixes are matched literally as part of the key, so a reply whose envelope uses a prefix
    // other than "env" yields an empty list, not an error.
    for (const auto& child : bxxml::childAt(doc, "env:Envelope.env:Body.GetMailBoxResponse")) {
        if (!bxxml::isElement(child.first))
            continue;
        MailBox box{};
        box.identifier = bxxml::numberAt<int>(child.second, "Identifier");
        bxdrv::copyText(box.boxName, bxxml::textAt(child.second, "Name"));
        // A missing or unreadable Identifier reads as 0, so several such boxes share key 0 and
        // emplace keeps the first.
        boxes.emplace(box.identifier, box);
    }
    return boxes;
}

std::string MailBoxXmlParse::getAddMailBoxTemplate(MailBox& mBox)
{
    static const std::string stored =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <soap:Envelope " + bxns::envelopeDeclarations() +
        ">    <soap:Body>      <AddMailBox xmlns=\"" + bxns::vendor(bxns::kMailBox) +
        "\">        <MailBox>          <Identifier/>          <Name/>"
        "          <PasswordMode>None</PasswordMode>          <DocumentAutoDelete>false</DocumentAutoDelete>"
        "          <DocumentTimeLimitDelete>true</DocumentTimeLimitDelete>        </MailBox>      </AddMailBox>"
        "    </soap:Body>  </soap:Envelope>";
    bxxml::Tree doc = bxxml::readTemplate(stored);
    bxxml::Tree& box = doc.get_child("soap:Envelope.soap:Body.AddMailBox.MailBox");
    // put overwrites the empty element already in the template, which keeps the order of the
    // fields.
    box.put("Identifier", std::to_string(mBox.identifier));
    box.put("Name", bxdrv::fieldText(mBox.boxName));
    return bxxml::writeDocument(doc);
}
