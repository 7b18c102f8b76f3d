// The print filters in a private CUPS scheduler.
#include "support/filter_scheduler.h"

#include <unistd.h>

#include <regex>
#include <sstream>

#include "testing/TestEnv.h"

namespace driver_test {

bool make_pdftopdf_root(const std::string& root) {
    const std::string scripts = root + "/opt/kovrel/com.kovrel.kovrel/scripts";
    if (kovrel_testing::runProgram({"mkdir", "-p", root + "/usr/bin", root + "/usr/lib/cups/filter", scripts}) != 0)
        return false;
    return symlink("/usr/bin/gs", (root + "/usr/bin/gs").c_str()) == 0 &&
           symlink("/usr/lib/cups/filter/pdftopdf", (root + "/usr/lib/cups/filter/pdftopdf").c_str()) == 0 &&
           kovrel_testing::runProgram(
               {"cp", kovrel_testing::programPath("pdfscale.sh"), scripts + "/pdfscale.sh"}) == 0;
}

std::string add_print_filters(kovrel_testing::CupsdFixture& cupsd) {
    const std::string root = cupsd.root() + "/kvroot";
    if (!make_pdftopdf_root(root) ||
        symlink("/usr/lib/cups/filter/gstoraster", (root + "/usr/lib/cups/filter/gstoraster").c_str()) != 0)
        return "";
    cupsd.addFilter("kovrel-pdftopdf", kovrel_testing::programPath("kovrel-pdftopdf"));
    // The filter finds its page-size library beside itself.
    cupsd.addFilter("libpdfium.so", kovrel_testing::binaryDir() + "/lib/libpdfium.so");
    cupsd.addFilter("rastertokovrel", kovrel_testing::programPath("rastertokovrel"));
    cupsd.setFilterEnv("KOVREL_ROOT", root);
    cupsd.setFilterEnv("KOVREL_FILTER_NO_WAIT", "1");
    return root;
}

std::vector<std::string> started_filters(const std::string& errorLog, int job) {
    std::vector<std::string> chain;
    const std::regex started("I \\[[^\\]]*\\] \\[Job " + std::to_string(job) +
                             "\\] Started filter [^ ]*/([^/ ]+) \\(PID [0-9]+\\)");
    std::istringstream lines(errorLog);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, started)) chain.push_back(m[1]);
    }
    return chain;
}

}  // namespace driver_test
