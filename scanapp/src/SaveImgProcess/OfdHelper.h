// OFD document writer: one page per JPEG image, packed as a zip package.
#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

#include <memory>

#include "Common/ImageInfo.h"
#include "SaveImgProcess/ZipHelper.h"

// Builds the document's parts in a private working folder of its own and
// packs them into "<path>.ofd". Either MakeOfd writes a whole document in one
// call, or PreMerge, AddImg(0), AddImg(1), ... and EndMerge (or destruction)
// write one document page by page; a document ended early holds and lists
// the pages added. The working folder is removed when the package is done.
class OfdHelper {
public:
    // path: the package path without ".ofd" (empty: /tmp/scanappOfd);
    // deleteSources: MakeOfd deletes the source images after packing.
    OfdHelper(QString path, bool deleteSources);
    // Finishes a package begun with PreMerge, then removes the working folder.
    ~OfdHelper();
    OfdHelper(const OfdHelper&) = delete;
    OfdHelper& operator=(const OfdHelper&) = delete;

    // The whole document from the pages' image files (their filePath).
    bool MakeOfd(QList<kovrel::ImageInfo> const& images);
    // Prepares every page of the document in the working folder.
    bool PreMerge(QList<kovrel::ImageInfo> const& images);
    // Takes page n into the document; pages come in order from 0.
    bool AddImg(int n);
    // Writes the package with the pages added so far; false without pages.
    bool EndMerge();

    // The steps, on the working folder.
    bool createRootFolder();
    bool createDoc0Folder(QList<kovrel::ImageInfo> const& images);
    bool createResFolder(QList<kovrel::ImageInfo> const& images);
    bool createPagesFolder();
    bool createPageFolder(int n, int const& width, int const& height);
    bool creatZip();
    bool convertZipToOfd();

    // The file's suffix: kind 1 upper case, 2 lower case, otherwise unchanged.
    static QString GetFormat4Path(QFileInfo& file, unsigned char kind);

    // The package file this writer makes.
    QString packagePath() const { return m_path + QStringLiteral(".ofd"); }
    // The current working folder; empty when none exists.
    QString workFolder() const { return m_workFolder; }

private:
    bool makeWorkFolder();
    void removeWorkFolder();
    bool addPageEntries(ZipHelper& zip, char* buf, int bufSize, int n);
    bool addTopEntries(ZipHelper& zip, char* buf, int bufSize);

    QString m_path;                 // package path without ".ofd"
    QList<QString> m_resList;       // copies of the page images, in page order
    bool m_deleteSources;
    std::unique_ptr<ZipHelper> m_zip;  // the package of the page-by-page way
    QString m_workFolder;           // private working folder, empty when none
    QList<kovrel::ImageInfo> m_pages;  // the pages given to PreMerge
    int m_added = 0;                // pages taken by AddImg
    bool m_merging = false;         // PreMerge succeeded, EndMerge not yet run
};
