// The PDF filter's private folder for every file of one job, the cancel
// flag set by the scheduler's SIGTERM, and the running of child programs.
#include "job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cups_util/child_process.h"
#include "cups_util/temp_file.h"
#include "kv_common.h"

volatile sig_atomic_t g_job_canceled = 0;

namespace {
std::string g_job_dir;

// What the fatal-signal handler needs, prepared before: the folder's path,
// the process that owns it (a child between fork and exec is not it) and
// the child running now. Its own stack lets it run after a stack overflow.
char g_signal_dir[PATH_MAX];
volatile sig_atomic_t g_signal_dir_set = 0;
volatile sig_atomic_t g_owner = 0;
volatile sig_atomic_t g_child = 0;
alignas(16) char g_signal_stack[64 * 1024];
alignas(8) char g_dirents[4096];
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP,
                                 SIGXCPU, SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2};

// Removes what is in the folder and the folder, with system calls only
// (async-signal-safe): no directory stream, no memory allocation.
void remove_dir_from_signal() {
    const int fd = open(g_signal_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Removing entries while reading may skip some: read again until
        // a pass removes nothing.
        for (int pass = 0; pass < 16; ++pass) {
            bool removed = false;
            lseek(fd, 0, SEEK_SET);
            ssize_t n;
            while ((n = getdents64(fd, g_dirents, sizeof g_dirents)) > 0) {
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const struct dirent64*>(g_dirents + at);
                    at += e->d_reclen;
                    const char* name = e->d_name;
                    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                    if (unlinkat(fd, name, 0) == 0 || unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
                }
            }
            if (!removed) break;
        }
        close(fd);
    }
    rmdir(g_signal_dir);
}

void on_fatal_signal(int sig) {
    const int saved = errno;
    if (g_signal_dir_set && g_owner == getpid()) {
        g_signal_dir_set = 0;
        const pid_t child = g_child;
        if (child > 0) {
            kill(child, SIGKILL);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        remove_dir_from_signal();
        static const char line[] = "DEBUG: Fatal signal: the job's files are removed.\n";
        ssize_t ignored = write(2, line, sizeof line - 1);
        (void)ignored;
    }
    // End by the same signal, as without the handler.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    errno = saved;
}

void install_fatal_signal_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    stack_t ss = {};
    ss.ss_sp = g_signal_stack;
    ss.ss_size = sizeof g_signal_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // No other handled signal may interrupt the removal.
    for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
    sigaddset(&sa.sa_mask, SIGTERM);
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

void remove_tree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}
}  // namespace

bool job_dir_create() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/kovrel-pdftopdf-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return false;
    g_job_dir = buf.data();
    setenv("TMPDIR", g_job_dir.c_str(), 1);
    if (g_job_dir.size() < sizeof g_signal_dir) {
        memcpy(g_signal_dir, g_job_dir.c_str(), g_job_dir.size() + 1);
        g_owner = getpid();
        install_fatal_signal_cleanup();
        g_signal_dir_set = 1;
    }
    return true;
}

const std::string& job_dir() { return g_job_dir; }

void job_dir_remove() {
    g_signal_dir_set = 0;
    if (g_job_dir.empty()) return;
    remove_tree(g_job_dir);
    g_job_dir.clear();
}

bool job_temp_file(std::string* name) {
    const int fd = kv_temp_fd(name);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int job_run(const std::vector<std::string>& argv, int stdout_fd, const std::string& shown) {
    if (g_job_canceled || argv.empty()) return -1;
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = kv_start_program(argv, null_fd, stdout_fd >= 0 ? stdout_fd : 2);
    if (null_fd >= 0) close(null_fd);
    if (pid < 0) return -1;
    g_child = pid;
    const std::string& path = shown.empty() ? argv[0] : shown;
    fprintf(stderr, "DEBUG: Started filter %s (PID %d).\n", path.c_str(), static_cast<int>(pid));
    const int status = kv_wait_program(pid, &g_job_canceled);
    g_child = 0;
    if (status < 0) {
        fprintf(stderr, "ERROR: Wait filter %s (PID %d) failed.\n", path.c_str(), static_cast<int>(pid));
        return -1;
    }
    report_wait_status(static_cast<int>(pid), path.substr(path.find_last_of('/') + 1).c_str(), status);
    return status;
}

bool job_step_ok(int status, const std::string& file) {
    return !g_job_canceled && kv_exited_ok(status) && is_empty(file.c_str()) == 0;
}
