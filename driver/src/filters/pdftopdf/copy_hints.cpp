// Copy hints in the header of the PDF that the filter hands on.
#include "copy_hints.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstring>
#include <exception>

#include "common/pdf/pdf_input.h"
#include "job_files.h"

namespace {

constexpr const char* kHintPrefix = "%%PDFTOPDF";
// The raster converter reads this many lines behind the header.
constexpr int kHintLines = 4;

}  // namespace

std::string read_copy_hints(const std::string& pdf) {
    FILE* f = fopen(pdf.c_str(), "rb");
    if (!f) return "";
    std::string hints;
    char line[4096];
    bool header = false;
    // The header is the first line that begins with "%PDF" (as the
    // converter finds it); the hints are among the lines behind it.
    for (int behind = 0; behind < kHintLines && fgets(line, sizeof line, f);) {
        if (!header) {
            header = strncmp(line, "%PDF", 4) == 0;
            continue;
        }
        ++behind;
        if (strncmp(line, kHintPrefix, strlen(kHintPrefix)) == 0) {
            hints += line;
            if (hints.back() != '\n') hints += '\n';
        }
    }
    fclose(f);
    return hints;
}

std::string write_copy_hints(const std::string& pdf, const std::string& hints) {
    std::string out;
    if (!job_temp_file(&out)) {
        fputs("DEBUG: Unable to create tmpfile.\n", stderr);
        return "";
    }
    try {
        QPDF doc;
        kovrel_pdf::open_pdf(doc, pdf.c_str());
        QPDFWriter writer(doc, out.c_str());
        writer.setExtraHeaderText(hints);
        writer.write();
    } catch (const std::exception& e) {
        fprintf(stderr, "DEBUG: Unable to write the copy hints into %s: %s\n", pdf.c_str(), e.what());
        return "";
    }
    return out;
}
