// OFD document writer: one page per JPEG image, packed as a zip package.
#include "SaveImgProcess/OfdHelper.h"

#include <QDir>
#include <QFile>

#include <cmath>

#include "SaveImgProcess/WorkFolder.h"
#include "Util/FileHelper.h"
#include "common/FixedPath.h"
#include "Util/ImageFiles.h"
#include "Util/Logger.h"

namespace {

constexpr int kZipBufferSize = 16384;
constexpr char kDefaultPath[] = "/tmp/scanappOfd";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The OFD namespace of GB/T 33190-2016.
constexpr char kNamespace[] = "http://www.ofdspec.org/2016";

QString rootStart(const char* element, const QString& attributes = QString())
{
    return QLatin1String(kDeclaration) + QLatin1Char('<') + QLatin1String(element) + QLatin1String(" xmlns:ofd=\"") +
           QLatin1String(kNamespace) + QLatin1Char('"') + attributes + QLatin1Char('>');
}

QString num(int value)
{
    return QString::number(value);
}

}  // namespace

OfdHelper::OfdHelper(QString path, bool deleteSources)
    : m_path(path.isEmpty() ? QString::fromStdString(fixedPath(kDefaultPath)) : path),
      m_deleteSources(deleteSources)
{
}

OfdHelper::~OfdHelper()
{
    if (m_merging)
        EndMerge();
    removeWorkFolder();
}

bool OfdHelper::makeWorkFolder()
{
    removeWorkFolder();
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
    bool ok = createRootFolder() && createDoc0Folder(images) && createResFolder(images) && createPagesFolder();
    if (ok) {
        ok = convertZipToOfd();
        if (ok && m_deleteSources) {
            for (const kovrel::ImageInfo& image : images)
                QFile::remove(image.filePath);
        }
    }
    removeWorkFolder();
    return ok;
}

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
    m_merging = true;
    return true;
}

bool OfdHelper::AddImg(int n)
{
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
    m_merging = false;
    // The document lists only the pages that were added.
    const QList<kovrel::ImageInfo> pages = m_pages.mid(0, m_added);
    bool ok = m_added > 0 && createDoc0Folder(pages) && creatZip();
    char buf[kZipBufferSize];
    for (int n = 0; ok && n < m_added; ++n)
        ok = addPageEntries(*m_zip, buf, sizeof buf, n);
    if (m_added == 0)
        KLOG_INFO("ofd document without pages\n");
    // Closing the archive writes its central directory.
    if (m_zip != nullptr && m_zip->close() != 0)
        ok = false;
    m_zip.reset();
    removeWorkFolder();
    return ok;
}

bool OfdHelper::createRootFolder()
{
    const QString text = rootStart("ofd:OFD", QStringLiteral(" Version=\"1.1\" DocType=\"OFD\"")) +
                         QStringLiteral("<ofd:DocBody><ofd:DocInfo><ofd:Creator>KovrelOFDCreator</ofd:Creator>"
                                        "<ofd:CreatorVersion>1.0.1</ofd:CreatorVersion></ofd:DocInfo>"
                                        "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>");
    if (!kovrel::writeWholeFile(m_workFolder + QStringLiteral("/OFD.xml"), text.toUtf8())) {
        KLOG_INFO("create ofdXML error\n");
        return false;
    }
    return true;
}

bool OfdHelper::createDoc0Folder(QList<kovrel::ImageInfo> const& images)
{
    const QString folder = m_workFolder + QStringLiteral("/Doc_0");
    CheckDirExist(folder, true);
    QString resources;
    QString pages;
    for (int n = 0; n < images.size(); ++n) {
        QFileInfo file(images.at(n).filePath);
        resources += QStringLiteral("<ofd:MultiMedia ID=\"") + num(n + 1) + QStringLiteral("\" Type=\"Image\" Format=\"") +
                     kovrel::xmlEscaped(GetFormat4Path(file, 2)) + QStringLiteral("\"><ofd:MediaFile>") +
                     kovrel::xmlEscaped(file.fileName()) + QStringLiteral("</ofd:MediaFile></ofd:MultiMedia>\n");
        pages += QStringLiteral("<ofd:Page ID=\"") + num(n + 1) + QStringLiteral("\" BaseLoc=\"Pages/Page_") + num(n) +
                 QStringLiteral("/Content.xml\"/>\n");
    }
    const QString unit = QStringLiteral("<ofd:MaxUnitID>") + num(images.size() + 1) + QStringLiteral("</ofd:MaxUnitID>\n");
    const QString area = QStringLiteral("<ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>\n");
    const QString document = rootStart("ofd:Document") + QStringLiteral("<ofd:CommonData>") + unit +
                             QStringLiteral("<ofd:PageArea>") + area +
                             QStringLiteral("</ofd:PageArea><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>"
                                            "</ofd:CommonData><ofd:Pages>") +
                             pages + QStringLiteral("</ofd:Pages></ofd:Document>\n");
    const QString documentPath = folder + QStringLiteral("/Document.xml");
    if (!kovrel::writeWholeFile(documentPath, document.toUtf8())) {
        KLOG_INFO("open %s error\n", documentPath.toUtf8().constData());
        return false;
    }
    const QString res = rootStart("ofd:Res", QStringLiteral(" BaseLoc=\"Res\"")) + QStringLiteral("<ofd:MultiMedias>") +
                        resources + QStringLiteral("</ofd:MultiMedias></ofd:Res>");
    const QString resPath = folder + QStringLiteral("/DocumentRes.xml");
    if (!kovrel::writeWholeFile(resPath, res.toUtf8())) {
        KLOG_INFO("open %s error\n", resPath.toUtf8().constData());
        return false;
    }
    return true;
}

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
        const float xInches = static_cast<float>(width) / static_cast<float>(xDpi);
        const float yInches = static_cast<float>(height) / static_cast<float>(yDpi);
        const int w = static_cast<int>(std::trunc(static_cast<double>(xInches) * 25.4));
        const int h = static_cast<int>(std::trunc(static_cast<double>(yInches) * 25.4));
        if (!createPageFolder(n, w, h))
            return false;
    }
    return true;
}

bool OfdHelper::createPageFolder(int n, int const& width, int const& height)
{
    const QString folder = m_workFolder + QStringLiteral("/Doc_0/Pages/Page_") + num(n);
    CheckDirExist(folder, true);
    const QString id = num(n + 1);
    const QString w = num(width);
    const QString h = num(height);
    const QString layer = QStringLiteral("<ofd:Layer ID=\"") + id + QStringLiteral("\" Type=\"Body\"><ofd:ImageObject ID=\"") +
                          id + QStringLiteral("\" CTM=\"") + w + QStringLiteral(" 0 0 ") + h +
                          QStringLiteral(" 0 0\" Boundary=\"0 0 ") + w + QLatin1Char(' ') + h +
                          QStringLiteral("\" ResourceID=\"") + id + QStringLiteral("\"/></ofd:Layer>");
    const QString text = rootStart("ofd:Page") + QStringLiteral("<ofd:Area><ofd:PhysicalBox>0 0 ") + w + QLatin1Char(' ') +
                         h + QStringLiteral("</ofd:PhysicalBox></ofd:Area><ofd:Content>") + layer +
                         QStringLiteral("</ofd:Content></ofd:Page>");
    const QString path = folder + QStringLiteral("/Content.xml");
    if (!kovrel::writeWholeFile(path, text.toUtf8())) {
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
    const QString entry = resource.mid(m_workFolder.size() + 1);
    return zip.addFileToZip(buf, bufSize, resource, entry) == 0;
}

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
    return zip.close() == 0;
}

bool OfdHelper::creatZip()
{
    char buf[kZipBufferSize];
    QFile::remove(packagePath());
    m_zip.reset(new ZipHelper());
    if (!m_zip->setFile(packagePath()))
        return false;
    return addTopEntries(*m_zip, buf, sizeof buf);
}
