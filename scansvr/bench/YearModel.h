// The receiver's browser model as the year benchmark uses it, from the folder it has in this tree (Model/; Gui/ in
// older trees), so that the benchmark's sources compile in an older tree to pair two builds.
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
