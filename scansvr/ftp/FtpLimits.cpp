// The FTP server's limits in one place: the length of their second.
#include "FtpLimits.h"

#include <cstdlib>

namespace ftplimits {

int secondMs()
{
    static const int ms = []() {
        const char* text = std::getenv("KOVREL_FTP_SECOND_MS");
        if (text == nullptr || *text == '\0')
            return 1000;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        return (*end == '\0' && value > 0 && value <= 1000) ? static_cast<int>(value) : 1000;
    }();
    return ms;
}

int inMs(int seconds)
{
    return seconds * secondMs();
}

}  // namespace ftplimits
