// XPS document writer: one page per scanned page image, converted to JPEG, packed as a zip package.
#pragma once

#include <QList>
#include <QString>

#include "Common/ImageInfo.h"

// Builds the package parts in a private working folder of its own and packs
// them into "<path>.xps". Result codes: 0 done; 4 a folder, file or the
// package cannot be created; 7 a page cannot be converted or refused, or a
// part cannot be added to the package.
class XpsHelper {
public:
    static constexpr int kDefaultQuality = 75;

    // path: the package path without ".xps" (empty: /tmp/scanappXps).
    explicit XpsHelper(QString path);
    // Removes a working folder still left.
    ~XpsHelper();
    XpsHelper(const XpsHelper&) = delete;
    XpsHelper& operator=(const XpsHelper&) = delete;

    // A one-page document of the page at the JPEG quality (kept when outside 0..100).
    int SaveAsSignleXPS(kovrel::ImageInfo const& image, int quality);
    // Starts a document of the pages' count at the JPEG quality.
    int PreMerge(QList<kovrel::ImageInfo> const& images, int quality);
    // Converts and describes the next page.
    int AddImg(kovrel::ImageInfo const& image);
    // Packs the pages added so far and removes the working folder.
    int EndMerge();
    // Removes the working folder with everything in it.
    void ClearCache();

    // The steps, on the working folder.
    int CreateRootFolder();
    int CreateResFolder();
    int CreateDocFolder();
    int CreatePage(QString file, int k, float width, float height);
    int CreatePageRels(QString file, int k);
    int CreatePagesResFolder();
    int ZipFileToXPS();

    // The package file this writer makes.
    QString packagePath() const { return m_path + QStringLiteral(".xps"); }
    // The current working folder; empty when none exists.
    QString workFolder() const { return m_workFolder; }

private:
    void setQuality(int quality);

    QString m_path;          // package path without ".xps"
    int m_pageCount = 0;     // pages the document lists
    int m_pagesAdded = 0;    // pages converted so far
    int m_quality = kDefaultQuality;
    QString m_workFolder;    // private working folder, empty when none
};
