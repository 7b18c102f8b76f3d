// The XML texts of the OFD package (GB/T 33190) that both programs write: OFD.xml, Doc_0/Document.xml,
// Doc_0/DocumentRes.xml and each page's Content.xml.
//
// Takes identifiers, file names (UTF-8) and page sizes as the text to write; gives UTF-8 texts that start with the
// XML declaration and bind the prefix ofd to the namespace of GB/T 33190-2016 on their root. Values are escaped.
// With lineBreaks, the maximum unit, the physical box of Document.xml, each page reference and each image
// resource end in a line break, and so does Document.xml (the scanner application's files); without, every text
// is one line (the scan receiver's). The package itself is written with the shared zip writer (ZipArchive.h).
#pragma once

#include <string>

namespace kovrel {
namespace imaging {
namespace ofd {

// Namespace URI bound to the prefix ofd in every file.
extern const char* const kNamespace;

// "OFD.xml": version 1.1, creator and its version, the document root Doc_0/Document.xml.
std::string ofdXml();
// "Doc_0/Document.xml": the maximum unit id, the physical box 0 0 210 297, the
// resources file, then the page references (elements made by pageRef).
std::string documentXml(int maxUnitId, const std::string& pageRefs, bool lineBreaks);
// One page reference: ID and BaseLoc "Pages/Page_<folderIndex>/Content.xml".
std::string pageRef(int id, int folderIndex, bool lineBreaks);
// "Doc_0/DocumentRes.xml" with BaseLoc "Res" and the image resources (made by multiMedia).
std::string documentResXml(const std::string& multiMedias);
// One image resource: ID, Type "Image", the format and its file under Res.
std::string multiMedia(int id, const std::string& fileName, const std::string& format, bool lineBreaks);
// "Doc_0/Pages/Page_<i>/Content.xml": one body layer with one image object filling a page of width x height
// millimetres, the sizes given as the text to write.
std::string contentXml(const std::string& width, const std::string& height, int layerId, int objectId,
                       int resourceId);
// Text and attribute values with &, <, >, " and ' escaped.
std::string escape(const std::string& text);

}  // namespace ofd
}  // namespace imaging
}  // namespace kovrel
