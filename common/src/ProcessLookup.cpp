// Finding processes by name and owner through pgrep and ps, and the per-user instance lookup built on them.
#include "common/ProcessLookup.h"

#include <unistd.h>

#include <cctype>

#include "common/Clock.h"
#include "common/ProgramPaths.h"
#include "common/ProgramRunner.h"

namespace kovrel {
namespace {

// The lines of a text, each with its line end.
std::vector<std::string> linesOf(const std::string& text)
{
    // Each line keeps its '\n', and a last line without one is kept as it stands: "12\n34" gives
    // "12\n" and "34", and an empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

}  // namespace

std::vector<std::string> pgrepLines(const std::string& name, bool exactName, int timeoutMs)
{
    // With -x the whole process name must match; without it pgrep takes the name as a pattern that
    // may match a part.
    std::vector<std::string> argv{programPath(Program::Pgrep)};
    if (exactName)
        argv.push_back("-x");
    argv.push_back(name);
    std::string out;
    // The result of the run is not looked at: whatever text arrived is split, so no output means
    // an empty list.
    runForOutput(argv, &out, timeoutMs);
    return linesOf(out);
}

// The number on a line, with white space around it ignored: " 412\n" gives 412 and "-1" gives -1.
// An empty line, a lone "-" or any other character gives 0.
int pidFromLine(const std::string& line)
{
    size_t b = 0;
    size_t e = line.size();
    while (b < e && std::isspace(static_cast<unsigned char>(line[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(line[e - 1])))
        --e;
    if (b == e)
        return 0;
    int value = 0;
    for (size_t i = b; i < e; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (i == b && c == '-' && e - b > 1)
            continue;
        if (!std::isdigit(c))
            return 0;
        // Checked before the next digit is added, so the value stays at or below 1000000009 and
        // cannot overflow an int.
        if (value > 100000000)
            return 0;
        value = value * 10 + (c - '0');
    }
    return line[b] == '-' ? -value : value;
}

// Asks ps for the uid alone ("uid=" leaves out the header). The result is -1 when the run fails or
// prints nothing; of several lines the last one counts.
int processOwnerUid(int pid, const std::function<void(const std::string&)>& log, int timeoutMs)
{
    std::string out;
    if (!runForOutput({programPath(Program::Ps), "-o", "uid=", "-p", std::to_string(pid)}, &out, timeoutMs))
        return -1;
    int result = -1;
    for (const std::string& line : linesOf(out)) {
        if (log)
            log(line);
        result = pidFromLine(line);
    }
    return result;
}

bool processHasName(int pid, const std::string& name)
{
    if (pid <= 0)
        return false;
    const ProcessStat stat = processStat(static_cast<pid_t>(pid));
    // The kernel keeps the first 15 bytes of a program name.
    return stat.state != 0 && stat.name == name.substr(0, 15);
}

bool processDefunct(int pid)
{
    return pid > 0 && processStat(static_cast<pid_t>(pid)).state == 'Z';
}

// Goes through the pgrep matches and keeps the last one owned by this user, or -1 when there is
// none. The calling process and defunct ones are passed over, though onLine has seen their lines
// by then.
int findOwnInstance(const InstanceLookup& lookup)
{
    const int self = static_cast<int>(getpid());
    const int uid = static_cast<int>(getuid());
    int result = -1;
    for (const std::string& line : pgrepLines(lookup.name, lookup.exactName)) {
        if (lookup.onLine)
            lookup.onLine(line);
        const int pid = pidFromLine(line);
        if (pid == self || processDefunct(pid))
            continue;
        auto ask = [&lookup](int candidate) {
            return lookup.owner ? lookup.owner(candidate) : processOwnerUid(candidate);
        };
        int owner = ask(pid);
        // An owner of -1 means unknown and is asked for again after a pause: ownerRetries of 3
        // allows four questions in all. onOwner hears only the final answer.
        for (int retry = 0; owner == -1 && retry < lookup.ownerRetries; ++retry) {
            clockInUse().sleepMs(static_cast<std::uint32_t>(lookup.retryPauseMs));
            owner = ask(pid);
        }
        if (lookup.onOwner)
            lookup.onOwner(pid, owner);
        if (owner == uid)
            result = pid;
    }
    return result;
}

}  // namespace kovrel
