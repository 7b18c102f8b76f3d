// What a program asks the desktop to open, as a stand-in xdg-open at its place under $KOVREL_ROOT records it.
#include "testing/UrlRecorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "common/ProgramPaths.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace kovrel_testing {

UrlRecorder::UrlRecorder()
    : m_program(kovrel::programPath(kovrel::Program::XdgOpen))
{
    const char* root = std::getenv("KOVREL_ROOT");
    // Checked before any file is touched, because the lines below delete and replace whatever is
    // at m_program.
    if (root == nullptr || *root == '\0')
        throw std::logic_error("KOVREL_ROOT must be set before xdg-open is planted");
    // Must stay equal to the name the script builds from "$0", the path it was started by.
    urls.m_record = m_program + ".opened";
    std::filesystem::create_directories(std::filesystem::path(m_program).parent_path());
    std::filesystem::remove(m_program);
    // Addresses recorded by an earlier run would otherwise be listed as this test's.
    std::filesystem::remove(urls.m_record);
    writeFile(m_program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.opened\"\n");
    chmod(m_program.c_str(), 0755);
}

UrlRecorder::~UrlRecorder()
{
    // The overloads with an error code do not throw, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove(m_program, ec);
    std::filesystem::remove(urls.m_record, ec);
}

QList<QUrl> UrlRecorder::Urls::list() const
{
    // The script appends its line before it ends, so once none is running the record is complete.
    // On a timeout the test fails, but the addresses recorded so far are still returned.
    EXPECT_TRUE(waitForState("every xdg-open started by the test to end", [] { return !childNamed("xdg-open"); },
                             10 * 1000, 10));
    QList<QUrl> opened;
    std::istringstream lines(readFile(m_record));
    for (std::string line; std::getline(lines, line);)
        opened << QUrl::fromEncoded(QByteArray::fromStdString(line));
    return opened;
}

}  // namespace kovrel_testing
