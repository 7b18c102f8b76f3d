// The receiver's browser model, its rows' helpers and page images as the year benchmark uses them, from where each
// is in this tree (Model/ and Image/; Gui/ in older trees), so that the benchmark's sources compile in an older tree
// to pair two builds.
#pragma once

#if __has_include("Model/FolderModel.h")
#include "Model/FileRecords.h"
#include "Model/FolderModel.h"
#include "Model/RecordsFile.h"
#include "Model/ScanFileInfo.h"
#else
#include "Gui/FileRecords.h"
#include "Gui/FolderModel.h"
#include "Gui/RecordsFile.h"
#include "Gui/ScanFileInfo.h"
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
