// What the browser's widget and its saving share: the texts they show and the types of their rows.
#pragma once

#include <QStringList>

namespace filelist {

constexpr int kTextDelete = 6;
constexpr int kTextFile = 7;
constexpr int kTextView = 11;
constexpr int kTextUp = 20;
constexpr int kTextFileName = 22;
constexpr int kTextSaving = 55;
constexpr int kTextRunning = 56;
constexpr int kTextLoading = 59;
constexpr int kTextPages = 66;
constexpr int kTextSize = 77;
constexpr int kTextType = 78;
constexpr int kTextFolder = 106;
constexpr int kTextPrompt = 122;
constexpr int kTextNotDeletable = 123;

inline const char* const kSaveFilter = "BMP Image(*.bmp);;TIFF Image(*.tiff);;JPG Image(*.jpg);;OFD files(*.ofd);;PDF files(*.pdf)";

// Suffixes whose rows show the picture icon (the others the PDF icon).
inline const QStringList kImageTypes{"BMP", "TIFF", "PNG", "TIF", "JPEG", "JPG"};

}  // namespace filelist
