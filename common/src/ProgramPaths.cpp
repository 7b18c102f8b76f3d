// The table of outside programs and their places.
#include "common/ProgramPaths.h"

#include <cstdlib>

#include "common/FixedPath.h"

namespace kovrel {

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid.
const std::vector<ProgramEntry>& programTable()
{
    static const std::vector<ProgramEntry> table{
        {Program::Lpadmin, "lpadmin", "/usr/sbin/lpadmin"},
        {Program::CupsSnmpBackend, "snmp", "/usr/lib/cups/backend/snmp"},
        {Program::CupsPdftopdf, "pdftopdf", "/usr/lib/cups/filter/pdftopdf"},
        {Program::CupsGstoraster, "gstoraster", "/usr/lib/cups/filter/gstoraster"},
        {Program::Ghostscript, "gs", "/usr/bin/gs"},
        {Program::Qpdf, "qpdf", "/usr/bin/qpdf"},
        {Program::Pgrep, "pgrep", "/usr/bin/pgrep"},
        {Program::Ps, "ps", "/usr/bin/ps"},
        {Program::Pkexec, "pkexec", "/usr/bin/pkexec"},
        {Program::Dpkg, "dpkg", "/usr/bin/dpkg"},
        {Program::Apt, "apt", "/usr/bin/apt"},
        {Program::LsbRelease, "lsb_release", "/usr/bin/lsb_release"},
        {Program::XdgOpen, "xdg-open", "/usr/bin/xdg-open"},
        {Program::Bash, "bash", "/bin/bash"},
        {Program::Users, "users", "/usr/bin/users"},
    };
    return table;
}

namespace {

// Uses the enumeration's value as the index: Ghostscript stands fifth here, so its value must be
// 4. A new program needs its row at the same place as in the enumeration, or the lookup aborts.
const ProgramEntry& entry(Program program)
{
    const std::vector<ProgramEntry>& table = programTable();
    const auto index = static_cast<std::size_t>(program);
    // The table lists the enumeration in order; a gap is a build fault.
    if (index >= table.size() || table[index].program != program)
        std::abort();
    return table[index];
}

}  // namespace

// The root is applied at each call, not stored in the table: with KOVREL_ROOT set to /tmp/t, Pgrep
// gives /tmp/t/usr/bin/pgrep.
std::string programPath(Program program)
{
    return fixedPath(entry(program).path);
}

// The bare name from the table, which KOVREL_ROOT does not change.
const char* programName(Program program)
{
    return entry(program).name;
}

}  // namespace kovrel
