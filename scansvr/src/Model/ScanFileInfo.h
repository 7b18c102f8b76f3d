// One item of the received-files browser as its row shows it.
#pragma once

#include <QString>

class ImageProcess;

// One item (file or folder) of the browser.
struct _tag_TScanileInfo {
    QString strFilePath;  // absolute path
    QString strFormat;    // upper-case suffix, "FOLDER" for a folder
    QString strTextPath;  // text file of the document's last OCR, empty until then
    QString strTime;      // last-modified time "yyyy-MM-dd-hh:mm:ss"
    int nColorType = 0;   // of the document's first page
    int nResolution = 0;  // dpi of the document's first page
    int nIndex = -1;      // position in the record list; -1 in the empty record
    bool bFolder = false;
    int nFileSize = 0;    // units of 100 bytes (a folder: the files directly in it)
    int nPageCount = 0;   // pages (a folder: its entries)
    ImageProcess* pProcess = nullptr;  // the document; owned by the record list
};
