// OFD document writer: one page per JPEG image, packed as a zip package; the texts and the zip writer are the
// shared ones (imaging/OfdXml.h, imaging/ZipArchive.h).
#include "SaveImgProcess/OfdHelper.h"

#include <QDir>
#include <QFile>

#include <cmath>

#include "SaveImgProcess/WorkFolder.h"
#include "Util/FileHelper.h"
#include "common/FixedPath.h"
#include "Util/ImageFiles.h"
#include "Util/Logger.h"
#include "imaging/OfdXml.h"

namespace ofd = kovrel::imaging::ofd;

namespace {

// Size in bytes of the stack buffer that a packing method creates once and lends to each
// addFileToZip call, so one buffer serves all entries of a package.
constexpr int kZipBufferSize = 16384;
constexpr char kDefaultPath[] = "/tmp/scanappOfd";
// The application's texts carry line breaks after some elements.
constexpr bool kLineBreaks = true;

QString num(int value)
{
    return QString::number(value);
}

// Bridges Qt strings to the std::string arguments of the shared ofd text functions, keeping
// non-ASCII file names as UTF-8.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

}  // namespace

// Nothing is created on disk here; the working folder comes with MakeOfd or PreMerge, and the
// package file with the packing step.
OfdHelper::OfdHelper(QString path, bool deleteSources)
    : m_path(path.isEmpty() ? QString::fromStdString(fixedPath(kDefaultPath)) : path),
      m_deleteSources(deleteSources)
{
}

// m_merging is still true only when PreMerge succeeded and EndMerge has not run. The pages added
// so far are then packed, but the result is lost, so a caller that needs to know about failure
// must call EndMerge itself.
OfdHelper::~OfdHelper()
{
    if (m_merging)
        EndMerge();
    removeWorkFolder();
}

// Drops the folder of an earlier run first, so one writer owns at most one folder. An empty
// m_workFolder afterwards means the creation failed.
bool OfdHelper::makeWorkFolder()
{
    removeWorkFolder();
    // The kovrel:: qualifier is needed: without it the name would find this member function
    // instead of the free function.
    m_workFolder = kovrel::makeWorkFolder(QStringLiteral("kovrel-ofd-"));
    if (m_workFolder.isEmpty())
        KLOG_INFO("create ofd working folder error\n");
    return !m_workFolder.isEmpty();
}

void OfdHelper::removeWorkFolder()
{
    kovrel::removeWorkFolder(m_workFolder);
    m_workFolder.clear();
}

// The suffix is the part after the last dot, without the dot: "scan.v2.JPG" gives "jpg" for kind
// 2, "JPG" for kind 1 or any other value.
QString OfdHelper::GetFormat4Path(QFileInfo& file, unsigned char kind)
{
    const QString suffix = file.suffix();
    if (kind == 1)
        return suffix.toUpper();
    if (kind == 2)
        return suffix.toLower();
    return suffix;
}

bool OfdHelper::MakeOfd(QList<kovrel::ImageInfo> const& images)
{
    if (!makeWorkFolder())
        return false;
    // The order matters: createResFolder fills m_resList, which createPagesFolder then measures.
    // The && chain stops at the first step that fails, and nothing is packed then.
    bool ok = createRootFolder() && createDoc0Folder(images) && createResFolder(images) && createPagesFolder();
    if (ok) {
        ok = convertZipToOfd();
        // The sources are deleted only after the archive has been closed successfully, so a failed
        // run leaves them in place.
        if (ok && m_deleteSources) {
            for (const kovrel::ImageInfo& image : images)
                QFile::remove(image.filePath);
        }
    }
    removeWorkFolder();
    return ok;
}

// Does the same preparation as MakeOfd except createDoc0Folder, because the document's page list
// is known only at EndMerge. Calling it during an unfinished merge discards that merge without
// writing its package.
bool OfdHelper::PreMerge(QList<kovrel::ImageInfo> const& images)
{
    m_merging = false;
    m_added = 0;
    m_pages = images;
    if (!makeWorkFolder())
        return false;
    if (!(createRootFolder() && createResFolder(images) && createPagesFolder())) {
        removeWorkFolder();
        return false;
    }
    // Set last, so that AddImg and EndMerge refuse to work after a failed preparation.
    m_merging = true;
    return true;
}

// Packs nothing itself: it checks that the prepared files of page n exist and counts the page.
// EndMerge later packs pages 0 to m_added - 1.
bool OfdHelper::AddImg(int n)
{
    // m_added is the next page number expected, so a repeated, skipped or negative n is refused.
    // After pages 0 and 1, only n = 2 is accepted, and only if PreMerge was given at least three
    // images.
    if (!m_merging || n != m_added || n >= m_resList.size()) {
        KLOG_INFO("ofd page %d out of order\n", n);
        return false;
    }
    const QString content = QStringLiteral("%1/Doc_0/Pages/Page_%2/Content.xml").arg(m_workFolder).arg(n);
    if (!QFile::exists(content) || !QFile::exists(m_resList.at(n))) {
        KLOG_INFO("ofd page %d missing\n", n);
        return false;
    }
    ++m_added;
    return true;
}

bool OfdHelper::EndMerge()
{
    if (!m_merging)
        return false;
    // Cleared before the work starts, so a second call or the destructor does not pack again, even
    // when this run fails.
    m_merging = false;
    // The document lists only the pages that were added.
    const QList<kovrel::ImageInfo> pages = m_pages.mid(0, m_added);
    // Document.xml must be written before creatZip, which packs it. Without added pages neither
    // step runs, so a package already at the target path is left untouched.
    bool ok = m_added > 0 && createDoc0Folder(pages) && creatZip();
    char buf[kZipBufferSize];
    for (int n = 0; ok && n < m_added; ++n)
        ok = addPageEntries(*m_zip, buf, sizeof buf, n);
    if (m_added == 0)
        KLOG_INFO("ofd document without pages\n");
    // Closing the archive writes its central directory.
    if (m_zip != nullptr && m_zip->close() != 0)
        ok = false;
    // Releases the archive on success and failure alike, before the folder its entries were read
    // from is removed.
    m_zip.reset();
    removeWorkFolder();
    return ok;
}

bool OfdHelper::createRootFolder()
{
    if (!kovrel::writeWholeFile(m_workFolder + QStringLiteral("/OFD.xml"), QByteArray::fromStdString(ofd::ofdXml()))) {
        KLOG_INFO("create ofdXML error\n");
        return false;
    }
    return true;
}

// Writes the two lists that tie the document together: the image resources and the page
// references. Both number from n + 1, matching the ids createPageFolder puts into Content.xml. For
// three pages the ids are 1 to 3, and documentXml receives 4, one above the highest.
bool OfdHelper::createDoc0Folder(QList<kovrel::ImageInfo> const& images)
{
    const QString folder = m_workFolder + QStringLiteral("/Doc_0");
    CheckDirExist(folder, true);
    std::string resources;
    std::string pages;
    for (int n = 0; n < images.size(); ++n) {
        QFileInfo file(images.at(n).filePath);
        resources += ofd::multiMedia(n + 1, utf8(file.fileName()), utf8(GetFormat4Path(file, 2)), kLineBreaks);
        pages += ofd::pageRef(n + 1, n, kLineBreaks);
    }
    const QString documentPath = folder + QStringLiteral("/Document.xml");
    if (!kovrel::writeWholeFile(documentPath,
                                QByteArray::fromStdString(ofd::documentXml(images.size() + 1, pages, kLineBreaks)))) {
        KLOG_INFO("open %s error\n", documentPath.toUtf8().constData());
        return false;
    }
    const QString resPath = folder + QStringLiteral("/DocumentRes.xml");
    if (!kovrel::writeWholeFile(resPath, QByteArray::fromStdString(ofd::documentResXml(resources)))) {
        KLOG_INFO("open %s error\n", resPath.toUtf8().constData());
        return false;
    }
    return true;
}

// Rebuilds m_resList in the order of images, so index n means the same page in the resource list,
// the page folders and the package.
bool OfdHelper::createResFolder(QList<kovrel::ImageInfo> const& images)
{
    const QString folder = m_workFolder + QStringLiteral("/Doc_0/Res/");
    CheckDirExist(folder, true);
    m_resList.clear();
    for (const kovrel::ImageInfo& image : images) {
        const QString copy = folder + QFileInfo(image.filePath).fileName();
        m_resList.append(copy);
        // A copy that fails (or meets a page of the same name) fails the document.
        if (!QFile::copy(image.filePath, copy)) {
            KLOG_INFO("copy %s error\n", image.filePath.toUtf8().constData());
            return false;
        }
    }
    return true;
}

// Measures the copies in m_resList, so createResFolder must have run before.
bool OfdHelper::createPagesFolder()
{
    CheckDirExist(m_workFolder + QStringLiteral("/Doc_0/Pages"), true);
    for (int n = 0; n < m_resList.size(); ++n) {
        int width = 0, height = 0, xDpi = 0, yDpi = 0;
        GetImgSize(QString(m_resList.at(n)), &width, &height, &xDpi, &yDpi);
        // A page without a readable size or resolution has no page size.
        if (width <= 0 || height <= 0 || xDpi <= 0 || yDpi <= 0) {
            KLOG_INFO("ofd page %d has no size\n", n);
            return false;
        }
        // Pixels divided by dots per inch give inches, and 25.4 turns them into millimetres, cut
        // to whole numbers. A page of 2480 x 3508 pixels at 300 dpi is 209.97 x 297.01 mm and
        // becomes 209 x 297.
        const float xInches = static_cast<float>(width) / static_cast<float>(xDpi);
        const float yInches = static_cast<float>(height) / static_cast<float>(yDpi);
        const int w = static_cast<int>(std::trunc(static_cast<double>(xInches) * 25.4));
        const int h = static_cast<int>(std::trunc(static_cast<double>(yInches) * 25.4));
        if (!createPageFolder(n, w, h))
            return false;
    }
    return true;
}

// The folder name counts from 0 while the ids inside count from 1: page 0 lives in Page_0 and uses
// id 1. AddImg and addPageEntries build the same path, so the naming must change in all three
// together.
bool OfdHelper::createPageFolder(int n, int const& width, int const& height)
{
    const QString folder = m_workFolder + QStringLiteral("/Doc_0/Pages/Page_") + num(n);
    CheckDirExist(folder, true);
    // Layer, image object and image resource share the page's number.
    const std::string content = ofd::contentXml(std::to_string(width), std::to_string(height), n + 1, n + 1, n + 1);
    const QString path = folder + QStringLiteral("/Content.xml");
    if (!kovrel::writeWholeFile(path, QByteArray::fromStdString(content))) {
        KLOG_INFO("open %s error!\n", path.toUtf8().constData());
        return false;
    }
    return true;
}

// OFD.xml, Document.xml and DocumentRes.xml, in this order.
bool OfdHelper::addTopEntries(ZipHelper& zip, char* buf, int bufSize)
{
    for (const char* name : {"OFD.xml", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml"}) {
        if (zip.addFileToZip(buf, bufSize, m_workFolder + QLatin1Char('/') + QLatin1String(name),
                             QLatin1String(name)) != 0)
            return false;
    }
    return true;
}

// Page n's description, then its image under Doc_0/Res/.
bool OfdHelper::addPageEntries(ZipHelper& zip, char* buf, int bufSize, int n)
{
    const QString content = QStringLiteral("Doc_0/Pages/Page_") + num(n) + QStringLiteral("/Content.xml");
    if (zip.addFileToZip(buf, bufSize, m_workFolder + QLatin1Char('/') + content, content) != 0)
        return false;
    const QString resource = m_resList.at(n);
    // Strips the working folder and its slash, leaving a path relative to the package root, such
    // as "Doc_0/Res/a.jpg".
    const QString entry = resource.mid(m_workFolder.size() + 1);
    return zip.addFileToZip(buf, bufSize, resource, entry) == 0;
}

// Packs every page in m_resList through a local archive, unlike the page-by-page way, which keeps
// its archive in m_zip.
bool OfdHelper::convertZipToOfd()
{
    char buf[kZipBufferSize];
    ZipHelper zip(packagePath());
    if (!zip.isVaild())
        return false;
    if (!addTopEntries(zip, buf, sizeof buf))
        return false;
    for (int n = 0; n < m_resList.size(); ++n) {
        if (!addPageEntries(zip, buf, sizeof buf, n))
            return false;
    }
    // A failed close counts as a failed package, which also keeps MakeOfd from deleting the
    // sources.
    return zip.close() == 0;
}

// Removes an older package of the same name, then opens a new one and adds the top entries. The
// archive stays open in m_zip, also after a failure here; EndMerge adds the pages and closes it.
bool OfdHelper::creatZip()
{
    char buf[kZipBufferSize];
    QFile::remove(packagePath());
    m_zip.reset(new ZipHelper());
    if (!m_zip->setFile(packagePath()))
        return false;
    return addTopEntries(*m_zip, buf, sizeof buf);
}
