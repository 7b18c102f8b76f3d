// The device-information request (GetAttribute) and its reader.
#pragma once

#include "bxdrv/common.h"

#include <string>

class DevXmlParse {
public:
    // The stored GetAttribute request, sent unchanged.
    static const std::string& getDevInfoTemplate();
    // Name, object identifier, version and SSL status from a GetAttribute reply;
    // all empty for an empty reply. Throws for a body that is not well-formed XML.
    static DevInfo parseDevInfo(const std::string& xmlData);
};
