// The WebDAV listing request (propfind document) and the multistatus reader.
#include "DavXmlParse.h"

#include "Text.h"
#include "XmlTree.h"

#include <stdexcept>

// Supplies the fixed propfind request and turns the multistatus reply into DavFile records.
// parseFileList walks the d:response elements, takes properties from d:propstat.d:prop and the
// href from the response itself, and copies them into fixed-width fields. Element names are
// matched as literal text, prefix included, so the reply must use d: and sss: even though the
// request writes D:.
const std::string& DavXmlParse::getFilesTemplate()
{
    static const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <D:propfind xmlns:D=\"DAV:\">    <D:prop>"
        "      <D:creationdate/>      <D:displayname/>      <D:getcontentlength/>      <D:getcontenttype/>"
        "      <D:getetag/>      <D:getlastmodified/>      <D:resourcetype/>    </D:prop>  </D:propfind>";
    return text;
}

DavFileList DavXmlParse::parseFileList(const std::string& str)
{
    DavFileList files;
    const bxxml::Tree doc = bxxml::readReply(str);
    for (const auto& entry : bxxml::childAt(doc, "d:multistatus")) {
        if (entry.first != "d:response")
            continue;
        const bxxml::Tree& response = entry.second;
        const bxxml::Tree& prop = bxxml::childAt(response, "d:propstat.d:prop");
        const std::string contentType = bxxml::textAt(prop, "d:getcontenttype");
        // Tested before the colour mode, so a folder entry without one is skipped and does not
        // throw.
        if (contentType.empty())
            continue;
        DavFile file{};
        bxdrv::copyText(file.filename, bxxml::textAt(prop, "d:displayname"));
        bxdrv::copyText(file.contentType, contentType);
        bxdrv::copyText(file.href, bxxml::textAt(response, "d:href"));
        bxdrv::copyText(file.creationTime, bxxml::textAt(prop, "d:creationdate"));
        bxdrv::copyText(file.lastModified, bxxml::textAt(prop, "d:getlastmodified"));
        file.pages = bxxml::numberAt<ushort>(prop, "sss:Pages");
        file.colorDepth = bxxml::numberAt<ushort>(prop, "sss:ColorDepth");
        const std::string colorMode = bxxml::textAt(prop, "sss:ColorMode");
        // Guards the colorMode[0] read below. The throw abandons the whole list, including files
        // already collected.
        if (colorMode.empty())
            throw std::runtime_error("listed file without a colour mode: " + contentType);
        // The first letter alone is the value: a text starting with M gives 77, BX_Mono. Other
        // letters are kept as their codes.
        file.colorMode = static_cast<ColorMode>(static_cast<unsigned char>(colorMode[0]));
        bxdrv::copyText(file.colorSpace, bxxml::textAt(prop, "sss:ColorSpace"));
        bxdrv::copyText(file.compression, bxxml::textAt(prop, "sss:Compression"));
        bxdrv::copyText(file.origin, bxxml::textAt(prop, "sss:Origin"));
        bxdrv::copyText(file.outputMediumSize, bxxml::textAt(prop, "sss:OutputMediumSize"));
        bxdrv::copyText(file.pixelSize, bxxml::textAt(prop, "sss:PixelSize"));
        bxdrv::copyText(file.resolution, bxxml::textAt(prop, "sss:Resolution"));
        files.push_back(file);
    }
    return files;
}
