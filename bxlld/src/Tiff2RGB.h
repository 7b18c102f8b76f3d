// Splitting a downloaded multi-page TIFF into one raw page file per page.
#pragma once

#include "DavXmlParse.h"
#include "PageBudget.h"

#include <string>

// Decodes every page of the file at inTiff.localHref on a private thread pool
// and writes it next to the file as <path without extension>-<index>.dat, in
// the layout of inTiff.colorMode: colour pages as rows of blue, green, red
// bytes, top row first; grey pages strip after strip as stored; mono pages
// scan line after scan line as stored. Every page is read at its own width
// and height, which its record gives as pixelSize "<width>x<height>". Returns
// one record per page written, sorted by page index; empty when the file
// cannot be opened as TIFF.
//
// A page is refused (logged "page cannot be decoded", no file, no record) before anything of it is
// allocated when it has more pixels than the largest page a device scans or than its data can hold
// under its compression. The pages decoded at once share a budget of kPageBudgetBytes.
DavFileList tiff2RGB(const DavFile& inTiff);

namespace bxdrv {
// The same, with the pages decoded at once sharing budget.
DavFileList tiff2RGB(const DavFile& inTiff, PageBudget& budget);

// The page file prefix: the path without the extension of its file name.
std::string pagePrefix(const std::string& path);
}  // namespace bxdrv
