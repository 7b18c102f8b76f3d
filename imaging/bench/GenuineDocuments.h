// The genuine documents of the imaging benchmarks, as an office's devices scan them: multi-page black-and-white
// A4 at 600 dpi in Group 4, colour pages in JPEG, one A3 page at 1200 dpi. Written with the library's TIFF page
// writer; the pages carry lines of print (glyphs drawn at the page's resolution, a picture on colour pages), so that
// the codecs work on them as on a scan.
#pragma once

#include <string>
#include <vector>

namespace kovrel_bench {

struct Document {
    std::string name;  // what it is, as the benchmarks print it
    std::string path;  // empty when it could not be written
};

// Writes the documents into folder: 10, 24 and 100 A4 pages black and white at 600 dpi in Group 4, 24 Letter pages
// colour at 300 dpi in JPEG, one A3 page black and white at 1200 dpi in Group 4.
std::vector<Document> makeGenuineDocuments(const std::string& folder);

}  // namespace kovrel_bench
