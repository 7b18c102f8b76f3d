// The mailbox service calls: list the device's mailboxes and create one.
#pragma once

#include "Log.h"
#include "MailBoxXmlParse.h"
#include "SoapRequests.h"

#include <memory>
#include <utility>

template <class http_io>
class MailBoxManager {
public:
    explicit MailBoxManager(std::shared_ptr<http_io> hio) : io_net(std::move(hio)) {}

    // The device's mailboxes; empty without a usable reply.
    MailBoxList getMailBoxList()
    {
        const auto reply =
            bxsoap::exchange(*io_net, bxsoap::kGetMailBox, MailBoxXmlParse::getMailBoxListTemplate());
        try {
            return MailBoxXmlParse::parseMailBoxList(reply.body());
        } catch (const std::exception& e) {
            BX_ERROR("unreadable mailbox list: " << e.what());
            return {};
        }
    }

    // Whether the device lists a mailbox of mbox's number (the name is not compared).
    bool exists(MailBox& mbox)
    {
        const MailBoxList boxes = getMailBoxList();
        return !boxes.empty() && boxes.count(mbox.identifier) > 0;
    }

    // Asks the device to create mbox; true when it answered 200. autoID changes nothing that is sent.
    bool createMailBox(MailBox& mbox, bool autoID)
    {
        (void)autoID;
        const auto reply =
            bxsoap::exchange(*io_net, bxsoap::kAddMailBox, MailBoxXmlParse::getAddMailBoxTemplate(mbox));
        return reply.result_int() == 200;
    }

private:
    std::shared_ptr<http_io> io_net;
};
