// What /proc/<pid>/stat tells of a process: the one reader of that file for the tests and their watchdog.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kovrel_testing {

struct ProcessStat {
    std::string name;               // the program's name as the kernel keeps it (15 bytes at most)
    char state = 0;                 // 'R', 'S', ..., 'Z' for an ended process not yet reaped; 0 when it is gone
    pid_t parent = 0;
    unsigned long long start = 0;  // clock ticks since boot: with its number, what tells it from a later process
};

inline ProcessStat processStat(pid_t pid)
{
    // Read through the stream's buffer, which takes in a read error (the process reaped after the open gives ESRCH)
    // as the end; a buffer iterator would throw it.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string line = text.str();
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

}  // namespace kovrel_testing
