// The XML texts of an OFD package (GB/T 33190): one line each, UTF-8, values escaped.
#pragma once

#include <QString>

namespace OfdXml {

// Namespace URI bound to the prefix ofd in every file.
extern const char* const kNamespace;

// "OFD.xml": version 1.1, creator and its version, the document root Doc_0/Document.xml.
QString ofdXml();
// "Doc_0/Document.xml": the maximum unit id, the physical box 0 0 210 297, the
// resources file, then the page references (elements made by pageRef).
QString documentXml(int maxUnitId, const QString& pageRefs);
// One page reference: ID and BaseLoc "Pages/Page_<folderIndex>/Content.xml".
QString pageRef(int id, int folderIndex);
// "Doc_0/DocumentRes.xml" with BaseLoc "Res" and the image resources (made by multiMedia).
QString documentResXml(const QString& multiMedias);
// One image resource: ID, Type "Image", the format and its file under Res.
QString multiMedia(int id, const QString& fileName, const QString& format = QStringLiteral("JPG"));
// "Doc_0/Pages/Page_<i>/Content.xml": one body layer with one image object
// filling a page of width x height millimetres (five decimals).
QString contentXml(double widthMM, double heightMM, int layerId, int objectId, int resourceId);
// Text and attribute values with &, <, >, " and ' escaped.
QString escape(const QString& text);

}  // namespace OfdXml
