// What /proc/<pid>/stat tells of a process: the one reader of that file for the programs, their tests and the tests'
// watchdog (header only: the watchdog links nothing of ours).
#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kovrel {

struct ProcessStat {
    std::string name;               // the program's name as the kernel keeps it (15 bytes at most)
    char state = 0;                 // 'R', 'S', ..., 'Z' for an ended process not yet reaped; 0 when it is gone
    pid_t parent = 0;
    unsigned long long start = 0;  // clock ticks since boot: with its number, what tells it from a later process
};

// The text of a small file of /proc (at most 64 KiB of it); empty when it cannot be read, also when its process
// ended between the opening and the reading, which makes the read itself fail (ESRCH). The stream's read() takes
// that failure as the end of the text; an iterator over its buffer would throw it.
inline std::string readProcessFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(64 * 1024, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(in.bad() ? 0 : static_cast<std::size_t>(in.gcount()));
    return text;
}

// The process's stat line taken apart; every field empty or 0 when the process is gone.
inline ProcessStat processStat(pid_t pid)
{
    const std::string line = readProcessFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks and parentheses; the last ')' ends it.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    ProcessStat stat;
    if (open == std::string::npos || close == std::string::npos || close < open)
        return stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    // After the state and the parent, fields 5 to 21, then the start time (field 22).
    rest >> stat.state >> stat.parent;
    std::string field;
    for (int i = 5; i <= 21 && rest >> field; ++i) {
    }
    rest >> stat.start;
    return stat;
}

}  // namespace kovrel
