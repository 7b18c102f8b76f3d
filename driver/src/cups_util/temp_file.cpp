// Private temporary files in the folder CUPS gives the filter.
#include "cups_util/temp_file.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int kv_temp_fd(std::string* name, kv_temp_fd_func make) {
    // Starts empty, so a `make` that fills in no name yields an empty string, which
    // kv_anonymous_temp_fd checks before unlinking.
    char filename[1024] = "";
    const int fd = (make ? make : cupsTempFd)(filename, sizeof filename);
    if (fd < 0) return -1;
    fchmod(fd, S_IRUSR | S_IWUSR);
    // An exec'd program does not inherit this descriptor, but a dup2 copy lacks the flag and stays
    // open.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (name) *name = filename;
    return fd;
}

int kv_anonymous_temp_fd(kv_temp_fd_func make) {
    std::string name;
    const int fd = kv_temp_fd(&name, make);
    if (fd >= 0 && !name.empty()) unlink(name.c_str());
    return fd;
}
