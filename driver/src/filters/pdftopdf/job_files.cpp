// The PDF filter's private folder for every file of one job, the cancel
// flag set by the scheduler's SIGTERM, and the running of child programs.
#include "job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cups_util/child_process.h"
#include "cups_util/temp_file.h"
#include "kv_common.h"

volatile sig_atomic_t g_job_canceled = 0;

namespace {
std::string g_job_dir;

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
    return true;
}

const std::string& job_dir() { return g_job_dir; }

void job_dir_remove() {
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
    const std::string& path = shown.empty() ? argv[0] : shown;
    fprintf(stderr, "DEBUG: Started filter %s (PID %d).\n", path.c_str(), static_cast<int>(pid));
    const int status = kv_wait_program(pid, &g_job_canceled);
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
