// The XML texts of an OFD package (GB/T 33190): one line each, UTF-8, values escaped.
#include "Writers/OfdXml.h"

namespace OfdXml {

// Builds the package's XML as plain strings joined from fixed templates, with no XML writer behind
// them. The caller makes page references and media elements one at a time and hands them, joined,
// to documentXml and documentResXml, which insert them as they stand; their strings are escaped
// earlier, in multiMedia. Ids come from the caller too: contentXml's resource id must be the one
// given to that image's multiMedia.
const char* const kNamespace = "http://www.ofdspec.org/2016";

namespace {

const QString kDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

QString ns()
{
    return QStringLiteral("xmlns:ofd=\"%1\"").arg(QLatin1String(kNamespace));
}

QString mm(double value)
{
    // QString::number ignores the locale, so the decimal mark is a point everywhere: 215.9 becomes
    // 215.90000.
    return QString::number(value, 'f', 5);
}

}  // namespace

QString escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the source, so the ampersand of an entity just added is not escaped again.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

QString ofdXml()
{
    return kDeclaration + "<ofd:OFD " + ns() +
           " Version=\"1.1\" DocType=\"OFD\"><ofd:DocBody><ofd:DocInfo><ofd:Creator>KovrelOFDCreator</ofd:Creator>"
           "<ofd:CreatorVersion>1.0.1</ofd:CreatorVersion></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
           "</ofd:DocBody></ofd:OFD>";
}

QString documentXml(int maxUnitId, const QString& pageRefs)
{
    return kDeclaration + "<ofd:Document " + ns() + "><ofd:CommonData>" +
           QStringLiteral("<ofd:MaxUnitID>%1</ofd:MaxUnitID>").arg(maxUnitId) +
           "<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>"
           "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData><ofd:Pages>" +
           pageRefs + "</ofd:Pages></ofd:Document>";
}

QString pageRef(int id, int folderIndex)
{
    return QStringLiteral("<ofd:Page ID=\"%1\" BaseLoc=\"Pages/Page_%2/Content.xml\"/>").arg(id).arg(folderIndex);
}

QString documentResXml(const QString& multiMedias)
{
    return kDeclaration + "<ofd:Res " + ns() + " BaseLoc=\"Res\"><ofd:MultiMedias>" + multiMedias +
           "</ofd:MultiMedias></ofd:Res>";
}

QString multiMedia(int id, const QString& fileName, const QString& format)
{
    // The id goes in first, then both strings in one arg call: text such as %3 inside the format
    // is not taken for the file name's place.
    return QStringLiteral("<ofd:MultiMedia ID=\"%1\" Type=\"Image\" Format=\"%2\"><ofd:MediaFile>%3</ofd:MediaFile>"
                          "</ofd:MultiMedia>")
        .arg(id)
        .arg(escape(format), escape(fileName));
}

QString contentXml(double widthMM, double heightMM, int layerId, int objectId, int resourceId)
{
    const QString w = mm(widthMM), h = mm(heightMM);
    return kDeclaration + "<ofd:Page " + ns() + "><ofd:Area><ofd:PhysicalBox>0 0 " + w + " " + h +
           "</ofd:PhysicalBox></ofd:Area><ofd:Content>" +
           QStringLiteral("<ofd:Layer ID=\"%1\" Type=\"Body\">").arg(layerId) +
           QStringLiteral("<ofd:ImageObject ID=\"%1\" CTM=\"%2 0 0 %3 0 0\" Boundary=\"0 0 %2 %3\" ResourceID=\"%4\"/>")
               .arg(objectId)
               .arg(w, h)
               .arg(resourceId) +
           "</ofd:Layer></ofd:Content></ofd:Page>";
}

}  // namespace OfdXml
