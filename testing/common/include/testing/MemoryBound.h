// Peak resident memory of a test case: how far the process grew while it ran.
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace kovrel_testing {

// Sets this process's peak memory figure (VmHWM) back to its resident memory.
inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident memory of this process since construction, against the
// resident memory at construction (the kernel's high-water mark is reset).
class MemoryBound {
public:
    MemoryBound()
    {
        // Memory freed before the case goes back to the system first, so
        // that the case's own peak shows.
        malloc_trim(0);
        resetPeakMemory();
        m_base = field("VmRSS:");
    }
    long growthMb() const { return (field("VmHWM:") - m_base) / 1024; }
    // The peak resident memory of the whole process since construction.
    long peakMb() const { return field("VmHWM:") / 1024; }

private:
    static long field(const std::string& name)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(name, 0) == 0)
                return std::stol(line.substr(name.size()));
        }
        return 0;
    }
    long m_base = 0;
};

}  // namespace kovrel_testing
