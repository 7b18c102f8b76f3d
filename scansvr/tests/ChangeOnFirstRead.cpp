// Another process that changes a received file the moment anyone first reads it.
#include "ChangeOnFirstRead.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace scansvr_test {
namespace {

// "/proc/self/fd/N", without the library's allocating functions.
void fdLink(int fd, char (&link)[32])
{
    static const char prefix[] = "/proc/self/fd/";
    char digits[12];
    int count = 0;
    do {
        digits[count++] = char('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    memcpy(link, prefix, sizeof prefix - 1);
    for (int i = 0; i < count; ++i)
        link[sizeof prefix - 1 + i] = digits[count - 1 - i];
    link[sizeof prefix - 1 + count] = '\0';
}

// What the other process knows while it watches.
struct Watch {
    const std::string& file;
    off_t bytes;
    const std::string& copyName;
    int fan;
    bool changed;
    long long largest;
};

// Grows the file by bytes of data, or cuts -bytes from its end.
void change(const std::string& file, off_t bytes)
{
    static char data[1 << 16];
    if (bytes < 0) {
        struct stat info;
        if (stat(file.c_str(), &info) == 0)
            (void)truncate(file.c_str(), std::max<off_t>(info.st_size + bytes, 0));
        return;
    }
    const int out = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    memset(data, 'x', sizeof data);
    for (off_t done = 0; out >= 0 && done < bytes;) {
        const ssize_t put = write(out, data, size_t(std::min<off_t>(bytes - done, sizeof data)));
        if (put <= 0)
            break;
        done += put;
    }
    if (out >= 0)
        close(out);
}

// One event: the first read changes the file before it is let go; a file closed on the mount is measured.
bool handle(Watch& watch, const struct fanotify_event_metadata& event)
{
    if ((event.mask & FAN_ACCESS_PERM) != 0) {
        if (!watch.changed)
            change(watch.file, watch.bytes);
        watch.changed = true;
        const struct fanotify_response allow = {event.fd, FAN_ALLOW};
        return write(watch.fan, &allow, sizeof allow) == sizeof allow;
    }
    char link[32];
    char name[4096] = {};
    struct stat info;
    fdLink(event.fd, link);
    if (readlink(link, name, sizeof name - 1) > 0 && strstr(name, watch.copyName.c_str()) != nullptr &&
        strstr(name, ".bmp") == nullptr && fstat(event.fd, &info) == 0)
        watch.largest = std::max<long long>(watch.largest, info.st_size);
    return true;
}

// The other process: system calls only (it is forked from a process with threads).
int watch(const std::string& file, off_t bytes, const std::string& mount, const std::string& copyName, int control,
          int result)
{
    const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    const char ready = fan >= 0 && fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) == 0 &&
        fanotify_mark(fan, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_CLOSE_WRITE, AT_FDCWD, mount.c_str()) == 0;
    if (write(result, &ready, 1) != 1 || !ready)
        return 1;
    Watch watch = {file, bytes, copyName, fan, false, -1};
    static char events[8192];
    struct pollfd waits[2] = {{fan, POLLIN, 0}, {control, POLLIN, 0}};
    // Until told to stop (the control pipe's end), after the events queued by then.
    for (bool stopping = false; !stopping && poll(waits, 2, -1) >= 0;) {
        stopping = waits[1].revents != 0;
        for (ssize_t n = 0; (n = read(fan, events, sizeof events)) > 0;) {
            auto* event = reinterpret_cast<struct fanotify_event_metadata*>(events);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                const bool answered = event->fd < 0 || handle(watch, *event);
                if (event->fd >= 0)
                    close(event->fd);
                if (!answered)
                    return 1;
            }
        }
    }
    return write(result, &watch.largest, sizeof watch.largest) == sizeof watch.largest ? 0 : 1;
}

}  // namespace

ChangeOnFirstRead::ChangeOnFirstRead(const std::string& file, off_t bytes, const std::string& mount,
                                     const std::string& copyName)
{
    int control[2];
    int result[2];
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        close(control[1]);
        close(result[0]);
        _exit(watch(file, bytes, mount, copyName, control[0], result[1]));
    }
    close(control[0]);
    close(result[1]);
    m_control = control[1];
    m_result = result[0];
    char ready = 0;
    m_ready = m_pid > 0 && read(m_result, &ready, 1) == 1 && ready == 1;
}

long long ChangeOnFirstRead::stop()
{
    if (m_pid <= 0)
        return m_largest;
    close(m_control);
    long long largest = -1;
    if (read(m_result, &largest, sizeof largest) == sizeof largest)
        m_largest = largest;
    close(m_result);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return m_largest;
}

}  // namespace scansvr_test
