// The save request kovrel::SaveImageInfo: which pages go where, in which format.
#pragma once

#include <QList>
#include <QString>

#include "Common/ImageInfo.h"
#include "Common/ScanTypes.h"

namespace kovrel {

// One save request, copied into the save job. Producers set the fields they
// use; the defaults only keep a field that nobody set from holding garbage.
struct SaveImageInfo {
    QString savePath;   // folder of every output file, without a trailing slash
    QString mergeName;  // file name, without suffix, of the merged document (read when merge is set)
    int format = static_cast<int>(Format::Bmp);  // a kovrel::Format value, 0..8
    int quality = 75;   // JPEG quality of JPEG output and of the JPEG pages of PDF, OFD and XPS; PNG quality
    bool autoOpen = false;      // the dialog opens the folder after a successful save
    bool merge = false;         // all pages into one document (formats 3 to 8)
    bool overwriteAll = false;  // the dialog's answer to its overwrite question
    bool autoDelete = false;    // the dialog deletes the saved pages afterwards
    bool pushSave = false;      // fast save of a push scan: success is reported as 1
    int ocrLang = 2;            // OCR language 0 "chi_sim", 1 "eng", other "chi_sim+eng"
    QList<ImageInfo> images;    // the pages in output order (name and filePath are read)
};

}  // namespace kovrel
