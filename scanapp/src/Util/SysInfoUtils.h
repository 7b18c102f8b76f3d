// Available memory and disk space checks that gate a scan.
#pragma once

#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/FixedPath.h"
#include "Util/Logger.h"

// Sizes are in MiB ("M" in the records).
class SysInfoUtils {
public:
    // Available memory in MiB from the MemAvailable line of /proc/meminfo, or -1.
    static long getLeftMemory()
    {
        const std::string path = meminfoPath();
        FILE* file = std::fopen(path.c_str(), "re");
        if (file == nullptr) {
            KLOG_INFO("cannot open /prooc/meminfo.");
            return -1;
        }
        char line[1024];
        std::string digits;
        bool found = false;
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strstr(line, "MemAvailable") == nullptr)
                continue;
            found = true;
            for (const char* p = line; *p != '\0'; ++p)
                if (std::isdigit(static_cast<unsigned char>(*p)))
                    digits += *p;
        }
        std::fclose(file);
        long result = -1;
        if (found)
            result = static_cast<long>(std::strtoul(digits.empty() ? "0" : digits.c_str(), nullptr, 10) >> 10);
        KLOG_INFO("free = %ldM\n", result);
        return result;
    }

    // Free space in MiB for unprivileged users on the file system holding path, or -1.
    static long getAvailableDiskSpace(const char* path)
    {
        struct statvfs st;
        if (statvfs(path, &st) != 0)
            return -1;
        const unsigned long freeMiB =
            static_cast<unsigned long>((static_cast<unsigned long long>(st.f_bavail) * st.f_frsize) >> 20);
        KLOG_INFO("%s free space = %luM\n", path, freeMiB);
        return static_cast<long>(freeMiB);
    }

    // False only when the available memory is known and below size MiB.
    static bool checkLeftMemoryBigThen(unsigned size)
    {
        const long left = getLeftMemory();
        KLOG_INFO("current memory left: %ldM, required size = %uM\n", left, size);
        if (left == -1) {
            KLOG_ERROR("free < 0");
            return true;
        }
        if (left < static_cast<long>(size)) {
            KLOG_INFO("current memory left less than %uM, return false.\n", size);
            return false;
        }
        return true;
    }

    // True only when the free space of dir's file system is known and above size MiB.
    static bool getAvailableDiskSpaceBigThan(const QDir& dir, unsigned size)
    {
        const long free = getAvailableDiskSpace(dir.absolutePath().toUtf8().constData());
        if (free <= static_cast<long>(size)) {
            KLOG_ERROR("free space <= %u", size);
            return false;
        }
        return true;
    }

private:
    // /proc/meminfo; under KOVREL_ROOT a planted copy is read when there is one.
    static std::string meminfoPath()
    {
        const std::string planted = fixedPath("/proc/meminfo");
        if (planted != "/proc/meminfo" && access(planted.c_str(), F_OK) == 0)
            return planted;
        return "/proc/meminfo";
    }
};
