// The receiver's browser model, its rows' helpers, records and page images as the year benchmark uses them, from
// where each is in this tree (Model/, Records/ and Image/; Gui/ in older trees), so that the benchmark's sources
// compile in an older tree to pair two builds.
#pragma once

#if __has_include("Records/ListedRecords.h")
#include "Model/FolderModel.h"
#include "Model/ScanFileInfo.h"
#include "Records/ListedRecords.h"
#include "Records/Thumbnails.h"
// A record as the store takes it, and a thumbnail as the records keep it.
using YearStoreRecord = FileRecord;
inline QByteArray yearThumbnail(const QImage& image)
{
    return thumbnails::encode(image);
}
#elif __has_include("Model/FolderModel.h")
#include "Model/FileRecords.h"
#include "Model/FolderModel.h"
#include "Model/RecordsFile.h"
#include "Model/ScanFileInfo.h"
using YearStoreRecord = FileRecords::Record;
inline QByteArray yearThumbnail(const QImage& image)
{
    return FileRecords::encodeThumbnail(image);
}
#else
#include "Gui/FileRecords.h"
#include "Gui/FolderModel.h"
#include "Gui/RecordsFile.h"
#include "Gui/ScanFileInfo.h"
inline QByteArray yearThumbnail(const QImage& image)
{
    return FileRecords::encodeThumbnail(image);
}
#endif

#if __has_include("Image/PageImage.h")
#include "Image/PageImage.h"
#else
#include "Gui/PageImage.h"
#endif

// The helpers that make a row's fields (its time and size as shown), under the name of this tree's namespace.
#if __has_include("Model/FolderRules.h")
#include "Model/FolderRules.h"
namespace rowfields = foldermodel;
#else
#include "Gui/FileListShared.h"
namespace rowfields = filelist;
#endif
