// Saving an opened document as an OFD package: JPEG renditions of the pages, the XML files, one zip archive.
#include "Document/ImageProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "Common/Config.h"
#include "Common/FileCopy.h"
#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/Utils.h"
#include "Common/WorkNames.h"
#include "Common/WorkSpace.h"
#include "Writers/ZipWriter.h"
#include "imaging/OfdXml.h"

namespace ofd = kovrel::imaging::ofd;

namespace {

// The receiver's texts are single lines.
constexpr bool kLineBreaks = false;

// The package tree's folder inside the save's private folder.
const char* const kPackageFolder = "package";

// Creates missing parent folders too, so a caller may name a nested folder whose parents don't
// exist yet. A folder that already stands counts as success.
bool makeFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return true;
    OutputString(QStringLiteral("dir.mkpath() false"), 3);
    return false;
}

// Goes through UTF-8 bytes so that page file names outside ASCII reach the XML builders unharmed.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Millimetres with five decimals.
std::string mm(double value)
{
    // QString::number ignores the system locale, so the decimal mark in the XML is a point
    // everywhere: 210 gives "210.00000".
    return utf8(QString::number(value, 'f', 5));
}

// Replaces whatever stood at path. The file is opened without the Text flag, so the bytes go out
// with no line-end translation, and a short write counts as a failure.
bool writeText(const QString& path, const std::string& text)
{
    QFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(text);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        OutputString(QStringLiteral("open false"), 3);
        return false;
    }
    return true;
}

}  // namespace

// Builds the package tree in the private folder, zips it there, and only then copies the archive
// over path, so a failure while building leaves the file at path as it was.
bool ImageProcess::SaveAsOfd(const QString& path, const QString& /*name*/, int index)
{
    // index -1 means all pages and passes both range checks even with no pages, hence the separate
    // test for an empty list.
    if (index < -1 || index >= m_listImages.size() || m_listImages.isEmpty())
        return false;
    // Every save works in a fresh private folder of its own and deletes only that.
    EnsureWorkPath();
    QTemporaryDir work(g_strWorkPath + "/ofd-XXXXXX");
    if (!work.isValid())
        return false;
    // The folder is removed by DeleteDirectory below instead of by the destructor of work.
    work.setAutoRemove(false);
    // The steps below build their paths from this member, so one document can run only one OFD
    // save at a time.
    m_strOfdWork = work.path();
    const QString folder = QLatin1String(kPackageFolder);
    // The order matters: ResetImages fills the list the later steps read, CreateDoc0Folder starts
    // the ID count that CreatePagesFolder continues, and the zip step packs what the others wrote.
    // The first failure skips the rest.
    const bool built = ResetImages() && CreateRootFolder(folder) && CreateDoc0Folder(folder + "/Doc_0", index) &&
                       CreateResFolder(folder + "/Doc_0/Res", index) &&
                       CreatePagesFolder(folder + "/Doc_0/Pages", index) && ZipFileToOfd(folder, index);
    const bool result = built && replaceByCopy(m_strOfdWork + "/" + folder + ".ofd", path);
    // The archive lies inside this folder, so the deletion has to follow the copy to path. It runs
    // after a failed build as well.
    DeleteDirectory(m_strOfdWork);
    m_strOfdWork.clear();
    return result;
}

// Converts every page even when a single one is saved, so that an index into m_listImages names
// the same page in m_listJpegImages.
bool ImageProcess::ResetImages()
{
    // Copies of the pages, not a share of the list: a save's thread changes its copy while the GUI thread reads
    // the pages.
    m_listJpegImages.clear();
    for (const tagTImageInfo& page : qAsConst(m_listImages))
        m_listJpegImages.append(page);
    for (tagTImageInfo& copy : m_listJpegImages) {
        QString img = copy.strImagePath;
        const QString jpeg = replaceSuffix(img, QStringLiteral("jpeg"));
        if (fileSuffix(img).toLower() == QLatin1String("png")) {
            const QImage image(img);
            if (image.isNull())
                return false;
            const QString bmp = replaceSuffix(img, QStringLiteral("bmp"));
            if (!saveWithinRoom(image, bmp, "BMP"))
                return false;
            img = bmp;
        }
        // The package declares its images JPEG: a page that cannot become one fails the save.
        if (!pageToJpeg(img, jpeg))
            return false;
        // Only the copied record is pointed at the JPEG; the document's own page keeps its image
        // path.
        copy.strImagePath = jpeg;
    }
    return true;
}

bool ImageProcess::CreateRootFolder(const QString& name)
{
    const QString root = m_strOfdWork + "/" + name;
    return makeFolder(root) && writeText(root + "/OFD.xml", ofd::ofdXml());
}

// Hands out IDs from 1: first the images, then the page references. With two pages the images get
// 1 and 2 and the references 3 and 4; CreatePageFolder goes on from 5.
bool ImageProcess::CreateDoc0Folder(const QString& rel, int index)
{
    m_nUnitID = 1;
    const QString folder = m_strOfdWork + "/" + rel;
    if (!makeFolder(folder))
        return false;
    std::string media;
    std::string pages;
    int written = 0;
    if (index == -1) {
        for (const tagTImageInfo& copy : m_listJpegImages)
            media += ofd::multiMedia(m_nUnitID++, utf8(QFileInfo(copy.strImagePath).fileName()), "JPG", kLineBreaks);
        for (int i = 0; i < m_listJpegImages.size(); ++i)
            pages += ofd::pageRef(m_nUnitID++, i, kLineBreaks);
        written = m_listJpegImages.size();
    } else {
        media = ofd::multiMedia(m_nUnitID++, utf8(QFileInfo(m_listJpegImages.at(index).strImagePath).fileName()), "JPG",
                                kLineBreaks);
        pages = ofd::pageRef(m_nUnitID++, 0, kLineBreaks);
        written = 1;
    }
    // Each page uses four IDs: image, page reference, layer and image object. Two pages therefore
    // end at 8, the number passed here; a further ID per page would have to change this factor.
    return writeText(folder + "/DocumentRes.xml", ofd::documentResXml(media)) &&
           writeText(folder + "/Document.xml", ofd::documentXml(4 * written, pages, kLineBreaks));
}

bool ImageProcess::CreateResFolder(const QString& rel, int index)
{
    const QString folder = m_strOfdWork + "/" + rel;
    if (!makeFolder(folder))
        return false;
    QList<tagTImageInfo> chosen = m_listJpegImages;
    if (index != -1)
        chosen = {m_listJpegImages.at(index)};
    for (const tagTImageInfo& copy : chosen) {
        // The name must stay the one CreateDoc0Folder put into DocumentRes.xml, and ZipFileToOfd
        // looks for it again.
        const QString target = folder + "/" + QFileInfo(copy.strImagePath).fileName();
        const bool copied = writeWithinRoom(target, QFileInfo(copy.strImagePath).size(), [&]() {
            if (QFile::copy(copy.strImagePath, target))
                return true;
            // QFile::copy never overwrites, so a file already at the target is removed before the
            // second try.
            QFile::remove(target);
            return QFile::copy(copy.strImagePath, target);
        });
        if (!copied)
            return false;
    }
    return true;
}

bool ImageProcess::CreatePagesFolder(const QString& rel, int index)
{
    if (!makeFolder(m_strOfdWork + "/" + rel))
        return false;
    if (index == -1) {
        for (int i = 0; i < m_listJpegImages.size(); ++i) {
            const tagTImageInfo& copy = m_listJpegImages.at(i);
            CreatePageFolder(rel + "/Page_" + QString::number(i), i, copy.nWidthMM, copy.nHeightMM);
        }
    } else {
        const tagTImageInfo& copy = m_listJpegImages.at(index);
        // A single page is always Page_0, whatever its index in the document, to match the page
        // reference 0 and the one folder ZipFileToOfd packs.
        CreatePageFolder(rel + "/Page_0", 0, copy.nWidthMM, copy.nHeightMM);
    }
    return true;
}

bool ImageProcess::CreatePageFolder(const QString& rel, int folderIndex, float width, float height)
{
    const QString folder = m_strOfdWork + "/" + rel;
    if (!makeFolder(folder))
        return false;
    // Images took the first IDs in page order, so the image of folder 0 has ID 1, that of folder 1
    // has ID 2. This holds only while CreateDoc0Folder numbers the images before anything else.
    const int resource = folderIndex + 1;
    const int layer = m_nUnitID++;
    const int object = m_nUnitID++;
    return writeText(folder + "/Content.xml", ofd::contentXml(mm(width), mm(height), layer, object, resource));
}

bool ImageProcess::ZipFileToOfd(const QString& name, int index)
{
    const QString root = m_strOfdWork + "/" + name;
    const QString archive = m_strOfdWork + "/" + name + ".ofd";
    ZipWriter zip;
    if (!zip.open(archive))
        return false;
    const int folders = index == -1 ? m_listJpegImages.size() : 1;
    // Names ending in a slash are folder entries; they count no bytes in the bound below and are
    // added with an empty file path.
    QStringList entries{QStringLiteral("Doc_0/"), QStringLiteral("Doc_0/Document.xml"),
                        QStringLiteral("Doc_0/DocumentRes.xml"), QStringLiteral("Doc_0/Pages/")};
    for (int i = 0; i < folders; ++i) {
        entries << QStringLiteral("Doc_0/Pages/Page_%1/").arg(i) << QStringLiteral("Doc_0/Pages/Page_%1/Content.xml").arg(i);
    }
    entries << QStringLiteral("Doc_0/Res/");
    QList<tagTImageInfo> chosen = m_listJpegImages;
    if (index != -1)
        chosen = {m_listJpegImages.at(index)};
    for (const tagTImageInfo& copy : chosen)
        entries << "Doc_0/Res/" + QFileInfo(copy.strImagePath).fileName();
    entries << QStringLiteral("OFD.xml");

    // Deflate makes no more of what it packs (the pages are JPEG data already) than its stored blocks, a few bytes
    // every 16 KiB; each entry's headers take a few dozen bytes.
    constexpr qint64 kEntryHeaders = 1024;
    qint64 bound = 0;
    for (const QString& entry : entries) {
        const qint64 size = entry.endsWith('/') ? 0 : QFileInfo(root + "/" + entry).size();
        // For a JPEG of 2,048,000 bytes this adds 2,048,000 + 2,000 + 1,024 = 2,051,024 bytes.
        bound += size + size / 1024 + kEntryHeaders;
    }
    WorkRoom room;
    if (!room.hold(archive, bound))
        return false;
    for (const QString& entry : entries) {
        const QString file = entry.endsWith('/') ? QString() : root + "/" + entry;
        if (!AddFileToZip(zip.handle(), entry, file)) {
            // The archive is closed before its partial file is deleted.
            zip.close();
            QFile::remove(archive);
            return false;
        }
    }
    // A zip's central directory is written last, so a failed close means an unusable archive even
    // though every entry was added.
    if (!zip.close()) {
        QFile::remove(archive);
        return false;
    }
    return true;
}

bool ImageProcess::AddFileToZip(void* zip, const QString& entry, const QString& file)
{
    return zipAddEntry(zip, entry, file);
}

// The test for an empty name matters because QDir takes an empty path as the current directory.
void ImageProcess::DeleteDirectory(const QString& folder)
{
    // Only the folder's own tree; links inside it are removed, not followed.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        QDir(folder).removeRecursively();
}
