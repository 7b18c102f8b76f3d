// Log entries of the driver on standard output.
#include "Log.h"

#include <iostream>

namespace bxdrv {

void writeLog(LogLevel level, const char* file, const char* func, int line, const std::string& message)
{
    std::string entry = "[bxdrv][";
    entry += level == LogLevel::Info ? "Info" : "Error";
    entry += "]";
    entry += file;
    entry += "__";
    entry += func;
    entry += "__";
    entry += std::to_string(line);
    entry += ": ";
    entry += message;
    entry += '\n';
    // The length is passed explicitly, so a NUL inside the message does not end the entry early.
    std::cout.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    // Flushing each entry keeps it from being lost in the buffer if the process dies.
    std::cout.flush();
}

}  // namespace bxdrv
