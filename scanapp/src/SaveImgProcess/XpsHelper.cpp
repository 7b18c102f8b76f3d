// XPS document writer: one page per scanned page image, converted to JPEG, packed as a zip package.
#include "SaveImgProcess/XpsHelper.h"

#include <QDir>

#include "SaveImgProcess/WorkFolder.h"
#include "SaveImgProcess/ZipHelper.h"
#include "Util/FileHelper.h"
#include "common/FixedPath.h"
#include "Util/ImageFiles.h"
#include "Util/Logger.h"

namespace {

// Turns scanned page images into one XPS package by writing its parts as files in a working folder
// and then zipping them. SaveAsSignleXPS runs the whole sequence for one page; for several pages
// the calls go PreMerge, AddImg once per page, then EndMerge. m_workFolder is the state the steps
// share: CreateRootFolder fills it, the later steps build paths on it, and ClearCache empties it.
// m_pagesAdded numbers the pages, and m_pageCount decides how many are listed, related and packed.
// A step returns kDone or an error code, and the sequences stop at the first step that reports an
// error.
constexpr int kDone = 0;
constexpr int kCreateFailed = 4;
constexpr int kPageFailed = 7;
constexpr int kZipBufferSize = 16384;
constexpr char kDefaultPath[] = "/tmp/scanappXps";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// XPS 1.0 fixed-document markup.
constexpr char kXpsNamespace[] = "http://schemas.microsoft.com/xps/2005/06";
// Open Packaging Conventions relationships and content types.
constexpr char kRelsNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kTypesNamespace[] = "http://schemas.openxmlformats.org/package/2006/content-types";

QString declaration()
{
    return QLatin1String(kDeclaration);
}

// A Relationships part with one relationship, or none when target is empty.
QString relationships(const QString& target, const QString& type)
{
    // target and type go into the markup unescaped, so callers must pass text without XML special
    // characters. type is a suffix such as "/required-resource", joined to the XPS namespace. The
    // fixed Id "R0" is enough because a part holds at most one relationship.
    QString text = declaration() + QStringLiteral("<Relationships xmlns=\"") + QLatin1String(kRelsNamespace) +
                   QStringLiteral("\">");
    if (!target.isEmpty())
        text += QStringLiteral("<Relationship Target=\"") + target + QStringLiteral("\" Id=\"R0\" Type=\"") +
                QLatin1String(kXpsNamespace) + type + QStringLiteral("\" />");
    return text + QStringLiteral("</Relationships>");
}

// Makes one folder level; true when it exists afterwards.
bool makeFolder(const QString& path)
{
    // mkpath also creates missing parents and succeeds on an existing folder, so steps can be
    // repeated on the same working folder.
    return QDir().mkpath(path);
}

}  // namespace

// Stores the path alone; the working folder appears first in CreateRootFolder.
XpsHelper::XpsHelper(QString path)
    : m_path(path.isEmpty() ? QString::fromStdString(fixedPath(kDefaultPath)) : path)
{
}

XpsHelper::~XpsHelper()
{
    ClearCache();
}

void XpsHelper::setQuality(int quality)
{
    // The cast turns a negative value into a huge one, so a single comparison rejects both ends:
    // -1 becomes 4294967295 and the earlier quality stays.
    if (static_cast<unsigned>(quality) <= 100u)
        m_quality = quality;
}

// The page count is known beforehand, so the document part written by CreateDocFolder is final
// here. AddImg must follow CreateResFolder, which makes the folder the JPEG goes into.
int XpsHelper::SaveAsSignleXPS(kovrel::ImageInfo const& image, int quality)
{
    setQuality(quality);
    m_pageCount = 1;
    m_pagesAdded = 0;
    int code = CreateRootFolder();
    if (code == kDone)
        code = CreateResFolder();
    if (code == kDone)
        code = CreateDocFolder();
    if (code == kDone)
        code = AddImg(image);
    if (code == kDone)
        code = CreatePagesResFolder();
    if (code == kDone)
        code = ZipFileToXPS();
    // Runs after success and failure alike. The archive was closed inside ZipFileToXPS, so the
    // source files are no longer needed.
    ClearCache();
    return code;
}

// Takes just the number of images from the list; the pages themselves come through AddImg. The
// document part written here is provisional, as EndMerge writes it again with the pages that
// succeeded.
int XpsHelper::PreMerge(QList<kovrel::ImageInfo> const& images, int quality)
{
    setQuality(quality);
    m_pageCount = images.size();
    m_pagesAdded = 0;
    int code = CreateRootFolder();
    if (code == kDone)
        code = CreateResFolder();
    if (code == kDone)
        code = CreateDocFolder();
    return code;
}

int XpsHelper::AddImg(kovrel::ImageInfo const& image)
{
    // Without a size or a resolution the page has no page size.
    if (image.width == 0 || image.height == 0 || image.resolution.x == 0 || image.resolution.y == 0 ||
        m_workFolder.isEmpty()) {
        KLOG_INFO("xps page has no size\n");
        return kPageFailed;
    }
    // The number is tentative until the page is complete. If a step below fails, the next call
    // uses the same number and overwrites the files, so numbering stays without gaps.
    const int k = m_pagesAdded + 1;
    const QString jpeg = m_workFolder + QStringLiteral("/Documents/1/Resources/Images/") + QString::number(k) +
                         QStringLiteral(".jpg");
    // The converter reads the image from its file path and writes into the Images folder made by
    // CreateResFolder.
    if (!Bmp2Jpeg(image.filePath, jpeg, m_quality))
        return kPageFailed;
    const QString pages = m_workFolder + QStringLiteral("/Documents/1/Pages");
    if (!makeFolder(pages))
        return kCreateFailed;
    // XPS measures pages in units of 1/96 inch. An image 2480 pixels wide at 300 dpi becomes 2480
    // * 96 / 300 = 793.6 units; each axis uses its own resolution.
    const float width = static_cast<float>(image.width) * 96.0f / static_cast<float>(image.resolution.x);
    const float height = static_cast<float>(image.height) * 96.0f / static_cast<float>(image.resolution.y);
    const int code =
        CreatePage(pages + QLatin1Char('/') + QString::number(k) + QStringLiteral(".fpage"), k, width, height);
    // Counted last, so a page is listed only when both its JPEG and its page markup exist.
    if (code == kDone)
        m_pagesAdded = k;
    return code;
}

// Can deliver fewer pages than PreMerge announced: with five announced and one refused by AddImg,
// the document has four, numbered 1 to 4.
int XpsHelper::EndMerge()
{
    // The document lists and packs the pages that were added.
    m_pageCount = m_pagesAdded;
    if (m_pageCount == 0 || m_workFolder.isEmpty()) {
        KLOG_INFO("xps document without pages\n");
        ClearCache();
        return kPageFailed;
    }
    // Replaces the document part from PreMerge, whose list could name pages that were never made.
    int code = CreateDocFolder();
    if (code == kDone)
        code = CreatePagesResFolder();
    if (code != kDone)
        return code;
    code = ZipFileToXPS();
    ClearCache();
    return code;
}

void XpsHelper::ClearCache()
{
    kovrel::removeWorkFolder(m_workFolder);
    // The empty path marks that no folder exists: a further ClearCache does nothing, AddImg
    // refuses pages, and CreateRootFolder makes a new folder.
    m_workFolder.clear();
}

int XpsHelper::CreateRootFolder()
{
    KLOG_INFO("CreateRootFolder");
    // An existing working folder is reused, so a repeated PreMerge writes over the earlier parts.
    // Leftover higher-numbered pages stay out of the package because ZipFileToXPS packs by count.
    if (m_workFolder.isEmpty())
        m_workFolder = kovrel::makeWorkFolder(QStringLiteral("kovrel-xps-"));
    if (m_workFolder.isEmpty())
        return kCreateFailed;
    // Gives each part its content type through its file extension. A new kind of part needs an
    // entry here. Extensions compare without regard to case, so JPG also covers the .jpg files.
    const QString types =
        declaration() + QStringLiteral("<Types xmlns=\"") + QLatin1String(kTypesNamespace) +
        QStringLiteral("\"><Default Extension=\"rels\" "
                       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"fdseq\" "
                       "ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
                       "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
                       "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
                       "<Default Extension=\"JPG\" ContentType=\"image/jpeg\"/></Types>");
    if (!kovrel::writeWholeFile(m_workFolder + QStringLiteral("/[Content_Types].xml"), types.toUtf8())) {
        KLOG_INFO("Content_Types open error");
        return kCreateFailed;
    }
    const QString sequence = declaration() + QStringLiteral("<FixedDocumentSequence xmlns=\"") +
                             QLatin1String(kXpsNamespace) +
                             QStringLiteral("\"><DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\" />"
                                            "</FixedDocumentSequence>");
    if (!kovrel::writeWholeFile(m_workFolder + QStringLiteral("/FixedDocumentSequence.fdseq"), sequence.toUtf8())) {
        KLOG_INFO("FixedDocumentSequence open error");
        return kCreateFailed;
    }
    return kDone;
}

int XpsHelper::CreateResFolder()
{
    const QString rels = m_workFolder + QStringLiteral("/_rels");
    if (!makeFolder(rels))
        return kCreateFailed;
    // This relationship is the entry point of the package: a reader starts at _rels/.rels and
    // follows it to the document sequence, then to the document and its pages.
    if (!kovrel::writeWholeFile(rels + QStringLiteral("/.rels"),
                                relationships(QStringLiteral("/FixedDocumentSequence.fdseq"),
                                              QStringLiteral("/fixedrepresentation"))
                                    .toUtf8())) {
        KLOG_INFO("open rels false");
        return kCreateFailed;
    }
    // The sequence names its document directly in its markup, so its relationships part stays
    // empty.
    if (!kovrel::writeWholeFile(rels + QStringLiteral("/FixedDocumentSequence.fdseq.rels"),
                                relationships(QString(), QString()).toUtf8())) {
        KLOG_INFO("open fdseq.rels false");
        return kCreateFailed;
    }
    makeFolder(m_workFolder + QStringLiteral("/Documents/1/Resources/Images"));
    return kDone;
}

int XpsHelper::CreateDocFolder()
{
    const QString folder = m_workFolder + QStringLiteral("/Documents/1");
    if (!makeFolder(folder))
        return kCreateFailed;
    QString pages;
    // Page numbers start at 1 and must match the .fpage names given by AddImg; the order of this
    // list is the reading order.
    for (int k = 1; k <= m_pageCount; ++k)
        pages += QStringLiteral("<PageContent Source=\"/Documents/1/Pages/") + QString::number(k) +
                 QStringLiteral(".fpage\" />");
    const QString text = declaration() + QStringLiteral("<FixedDocument xmlns=\"") + QLatin1String(kXpsNamespace) +
                         QStringLiteral("\">") + pages + QStringLiteral("</FixedDocument>");
    if (!kovrel::writeWholeFile(folder + QStringLiteral("/FixedDocument.fdoc"), text.toUtf8())) {
        KLOG_INFO("open FixedDocument false");
        return kCreateFailed;
    }
    return kDone;
}

int XpsHelper::CreatePage(QString file, int k, float width, float height)
{
    // The page is one rectangle of full page size, filled with the image. Viewbox and Viewport are
    // equal, so the image covers the page exactly once without scaling against it.
    QString text = QStringLiteral("<FixedPage Width=\"WidthXXXX\" Height=\"HeightXXXX\" xmlns=\"") +
                   QLatin1String(kXpsNamespace) +
                   QStringLiteral("\" xml:lang=\"und\"><Path Data=\"M 0,0 L WidthXXXX,0 WidthXXXX,HeightXXXX "
                                  "0,HeightXXXX z\" ><Path.Fill>\t<ImageBrush "
                                  "ImageSource=\"/Documents/1/Resources/Images/ResourceIDXXXX\" "
                                  "Viewbox=\"0,0,WidthXXXX,HeightXXXX\" TileMode=\"None\" ViewboxUnits=\"Absolute\" "
                                  "ViewportUnits=\"Absolute\" Viewport=\"0,0,WidthXXXX,HeightXXXX\" />"
                                  "</Path.Fill></Path></FixedPage>");
    text.replace(QStringLiteral("ResourceIDXXXX"), QString::number(k) + QStringLiteral(".JPG"));
    // Replaces every occurrence of the placeholder; the attribute name Width lacks the XXXX and
    // stays. QString::number writes a decimal point in any locale, so 793.6 becomes "793.60" as
    // the markup requires.
    text.replace(QStringLiteral("WidthXXXX"), QString::number(width, 'f', 2));
    text.replace(QStringLiteral("HeightXXXX"), QString::number(height, 'f', 2));
    if (!kovrel::writeWholeFile(file, text.toUtf8())) {
        KLOG_INFO("createPage open %s false", file.toUtf8().constData());
        return kCreateFailed;
    }
    return kDone;
}

int XpsHelper::CreatePagesResFolder()
{
    // The package format looks for the relationships of Pages/1.fpage in Pages/_rels/1.fpage.rels,
    // so folder and file names here are fixed by that rule.
    const QString folder = m_workFolder + QStringLiteral("/Documents/1/Pages/_rels");
    if (!makeFolder(folder))
        return kCreateFailed;
    for (int k = 1; k <= m_pageCount; ++k)
        CreatePageRels(folder + QLatin1Char('/') + QString::number(k) + QStringLiteral(".fpage.rels"), k);
    return kDone;
}

int XpsHelper::CreatePageRels(QString file, int k)
{
    // Declares the image as a resource the page needs, under the same name CreatePage puts into
    // ImageSource; the two must change together.
    const QString text = relationships(QStringLiteral("/Documents/1/Resources/Images/") + QString::number(k) +
                                           QStringLiteral(".JPG"),
                                       QStringLiteral("/required-resource"));
    if (!kovrel::writeWholeFile(file, text.toUtf8())) {
        KLOG_INFO("open %s fail", file.toUtf8().constData());
        return kCreateFailed;
    }
    return kDone;
}

int XpsHelper::ZipFileToXPS()
{
    ZipHelper zip(packagePath());
    if (!zip.isVaild())
        return kCreateFailed;
    // Each entry serves both as the path below the working folder and as the name in the archive.
    // Names ending in "/" are folder entries and read no file.
    QStringList entries = {QStringLiteral("Documents/"),
                           QStringLiteral("_rels/"),
                           QStringLiteral("_rels/.rels"),
                           QStringLiteral("_rels/FixedDocumentSequence.fdseq.rels"),
                           QStringLiteral("Documents/1/"),
                           QStringLiteral("Documents/1/FixedDocument.fdoc"),
                           QStringLiteral("Documents/1/Pages/")};
    // The loops here rely on m_pageCount being equal to the pages really written, since one
    // missing file ends the packing with kPageFailed.
    for (int k = 1; k <= m_pageCount; ++k)
        entries << QStringLiteral("Documents/1/Pages/%1.fpage").arg(k);
    entries << QStringLiteral("Documents/1/Resources/") << QStringLiteral("Documents/1/Resources/Images/");
    for (int k = 1; k <= m_pageCount; ++k)
        entries << QStringLiteral("Documents/1/Resources/Images/%1.jpg").arg(k);
    entries << QStringLiteral("Documents/1/Pages/_rels/");
    for (int k = 1; k <= m_pageCount; ++k)
        entries << QStringLiteral("Documents/1/Pages/_rels/%1.fpage.rels").arg(k);
    entries << QStringLiteral("[Content_Types].xml") << QStringLiteral("FixedDocumentSequence.fdseq");

    // One buffer serves all entries in turn, as each file is copied completely before the next
    // begins.
    char buf[kZipBufferSize];
    // Every part must go in whole: a package missing one is no document.
    for (const QString& entry : entries) {
        if (zip.addFileToZip(buf, sizeof buf, m_workFolder + QLatin1Char('/') + entry, entry) != 0)
            return kPageFailed;
    }
    // Closed explicitly because the destructor would drop the result, and a failure to write the
    // central directory leaves no readable package.
    return zip.close() == 0 ? kDone : kPageFailed;
}
