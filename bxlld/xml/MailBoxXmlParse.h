// The mailbox requests (GetMailBox, AddMailBox) and the mailbox list reader.
#pragma once

#include "bxdrv/common.h"

#include <map>
#include <string>
#include <string_view>

// Mailboxes by number.
using MailBoxList = std::map<int, MailBox>;

class MailBoxXmlParse {
public:
    // The stored GetMailBox request, sent unchanged.
    static const std::string& getMailBoxListTemplate();
    // Every mailbox of a GetMailBox reply; the first of two equal numbers counts.
    // Throws for a body that is not well-formed XML.
    static MailBoxList parseMailBoxList(std::string_view xmlData);
    // The AddMailBox request for mBox.
    static std::string getAddMailBoxTemplate(MailBox& mBox);
};
