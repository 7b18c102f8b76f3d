// The print filters in a private CUPS scheduler.
#include "support/filter_scheduler.h"

#include <unistd.h>

#include <regex>
#include <sstream>

#include "common/ProgramPaths.h"
#include "testing/TestEnv.h"

namespace driver_test {

namespace {

// Links the machine's own program at its place under `root`, both from the
// program table. (StubPrograms::linkReal does the same under $KOVREL_ROOT;
// the tests here make several roots side by side.)
bool link_program(const std::string& root, kovrel::Program program) {
    for (const kovrel::ProgramEntry& entry : kovrel::programTable()) {
        if (entry.program != program) continue;
        const std::string place = root + entry.path;
        return kovrel_testing::runProgram({"mkdir", "-p", place.substr(0, place.rfind('/'))}) == 0 &&
               symlink(entry.path, place.c_str()) == 0;
    }
    return false;
}

}  // namespace

bool make_pdftopdf_root(const std::string& root) {
    const std::string scripts = root + "/opt/kovrel/com.kovrel.kovrel/scripts";
    return link_program(root, kovrel::Program::Ghostscript) && link_program(root, kovrel::Program::CupsPdftopdf) &&
           link_program(root, kovrel::Program::Bash) && kovrel_testing::runProgram({"mkdir", "-p", scripts}) == 0 &&
           kovrel_testing::runProgram(
               {"cp", kovrel_testing::programPath("pdfscale.sh"), scripts + "/pdfscale.sh"}) == 0;
}

std::string add_print_filters(kovrel_testing::CupsdFixture& cupsd) {
    const std::string root = cupsd.root() + "/kvroot";
    if (!make_pdftopdf_root(root) || !link_program(root, kovrel::Program::CupsGstoraster)) return "";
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
