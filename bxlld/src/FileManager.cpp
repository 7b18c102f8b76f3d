// Helpers of the WebDAV access shared by every transport.
#include "FileManager.h"

namespace bxdrv {

std::optional<std::string> devicePath(const DavFile& file)
{
    const std::string href = fieldText(file.href);
    const std::size_t at = href.find("/dav");
    if (at == std::string::npos)
        return std::nullopt;
    // An href of "host/dav/box-3/7" gives "/dav/box-3/7": whatever stands before the path is
    // dropped.
    return href.substr(at);
}

bool isSingleName(const std::string& name)
{
    // saveFile opens the path through c_str(), where a NUL would cut it short, so the file opened
    // would not be the name checked here.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void fillDavRequest(bxhttp::TextRequest& req, bxhttp::http::verb method, const std::string& target)
{
    req.method(method);
    req.target(target);
    req.set("Content-Type", "application/xml");
    req.set("Depth", "1");
    req.set("Body", DavXmlParse::getFilesTemplate());
}

}  // namespace bxdrv
