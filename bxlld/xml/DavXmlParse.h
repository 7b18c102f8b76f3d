// The WebDAV listing request (propfind document) and the multistatus reader.
#pragma once

#include "bxdrv/common.h"

#include <string>
#include <vector>

using DavFileList = std::vector<DavFile>;

class DavXmlParse {
public:
    // The stored propfind document (one line), carried in the request field "Body".
    static const std::string& getFilesTemplate();
    // Every file entry of a multistatus reply, in reply order; entries without
    // a content type (folders) are left out. Throws for a body that is not
    // well-formed XML and for a file entry without a colour mode.
    static DavFileList parseFileList(const std::string& str);
};
