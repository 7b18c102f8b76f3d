// The print filters in a private CUPS scheduler: kovrel-pdftopdf with its
// PDF library beside it, rastertokovrel, and the fixed-path root in which
// they find Ghostscript, CUPS's pdftopdf and gstoraster and the
// page-scaling script.
#pragma once

#include <string>
#include <vector>

#include "testing/CupsdFixture.h"

namespace driver_test {

// Makes the fixed-path tree of the PDF filter under `root`: Ghostscript,
// CUPS's pdftopdf and bash (which runs the page-scaling script) as links to
// the system's, at the places of the program table; the page-scaling script
// copied from the build.
bool make_pdftopdf_root(const std::string& root);

// Before start(): adds both filters to the scheduler and makes its
// root()/kvroot the filters' KOVREL_ROOT (the tree above plus CUPS's
// gstoraster, which the raster filter runs for PDF jobs). Returns that
// root, or "" when it cannot be made.
std::string add_print_filters(kovrel_testing::CupsdFixture& cupsd);

// The file names of the filters the scheduler started for `job`, in order,
// from its own lines of the error log (not the lines the filters write
// about their children).
std::vector<std::string> started_filters(const std::string& errorLog, int job);

}  // namespace driver_test
