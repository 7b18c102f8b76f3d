// The outside programs that the system's programs start, each by the absolute
// path Debian 12 installs it at: a desktop user's PATH lacks /usr/sbin, and a
// program found through PATH could be anyone's.
#pragma once

#include <string>
#include <vector>

namespace kovrel {

enum class Program {
    Lpadmin,          // queues made, changed and removed
    CupsSnmpBackend,  // printer discovery over SNMP
    CupsPdftopdf,     // page handling of PDF jobs
    CupsGstoraster,   // PDF pages to CUPS raster
    Ghostscript,      // PDF rendering, merging and rewriting
    Qpdf,             // page counts of received PDFs
    Pgrep,            // other instances by process name
    Ps,               // the owner or command line of a process
    Pkexec,           // the package removal as root
    Dpkg,             // the package's state and its removal
    Apt,              // the package's version
    LsbRelease,       // the distribution's name for the log
    XdgOpen,          // help documents and folders in the desktop's viewer
    Bash,             // the page-scaling script of the PDF filter
    Users,            // the logged-in users, for the installer's locale
};

struct ProgramEntry {
    Program program;
    const char* name;  // the program's own name, for messages
    const char* path;  // where Debian 12 installs it
};

// Every program of the table, in the order of the enumeration.
const std::vector<ProgramEntry>& programTable();

// The program's path, moved under $KOVREL_ROOT when that is set (tests plant
// stand-ins there).
std::string programPath(Program program);

// The program's own name ("lpadmin"), for messages.
const char* programName(Program program);

}  // namespace kovrel
