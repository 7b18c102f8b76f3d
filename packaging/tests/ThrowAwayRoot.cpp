// The throw-away root of the package tests.
#include "ThrowAwayRoot.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "sandbox/Sandbox.h"
#include "testing/TempDir.h"

namespace package_test {
namespace {

std::string g_failure = "the throw-away root was not asked for";
std::string g_package;

// Mounts and folders of the root; the first failure is kept and ends the set-up.
class Builder {
public:
    explicit Builder(std::string root) : m_root(std::move(root)) {}

    const std::string& error() const { return m_error; }
    bool ok() const { return m_error.empty(); }
    std::string at(const std::string& path) const { return m_root + path; }

    void fail(const std::string& what)
    {
        if (ok())
            m_error = what + ": " + strerror(errno);
    }
    void mountFs(const char* type, const std::string& target, unsigned long flags, const std::string& data = "")
    {
        if (ok() && mount(type, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0)
            fail(std::string("mount ") + type + " on " + target);
    }
    void bind(const std::string& source, const std::string& target, bool readOnly)
    {
        if (!ok())
            return;
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return fail("bind " + source);
        if (readOnly && mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            fail("read-only " + target);
    }
    // Makes the folder with the mode, or leaves one that is there already.
    void folder(const std::string& path, mode_t mode)
    {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            return;
        std::filesystem::create_directories(path, ec);
        if (ok() && chmod(path.c_str(), mode) != 0)
            fail("folder " + path);
    }
    void link(const std::string& target, const std::string& path)
    {
        if (ok() && symlink(target.c_str(), path.c_str()) != 0)
            fail("link " + path);
    }
    // A device node of the machine, bound onto an empty file of the root's own /dev.
    void device(const std::string& name)
    {
        const std::string target = at("/dev/" + name);
        const int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail("node " + target);
        close(fd);
        bind("/dev/" + name, target, false);
    }

private:
    std::string m_root;
    std::string m_error;
};

// Makes the root in scratch and enters it; false (nothing mounted outside this
// process's own mount namespace) when something cannot be done.
bool enterRoot(const std::string& scratch, const RootOptions& options, std::string* why)
{
    // Every mount below belongs to a namespace of this process alone: it goes when the process and
    // what it started have ended, and the scratch folder outside stays an empty folder.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("no private mount namespace: ") + strerror(errno);
        return false;
    }
    Builder b(scratch + "/root");
    // The overlay's changes stay in memory.
    b.mountFs("tmpfs", scratch, MS_NOSUID, "mode=0755,size=8g");
    b.folder(scratch + "/upper", 0755);
    b.folder(scratch + "/work", 0755);
    b.folder(scratch + "/root", 0755);
    b.mountFs("overlay", b.at(""), 0, "lowerdir=/,upperdir=" + scratch + "/upper,workdir=" + scratch + "/work");
    // The kernel's views: this PID namespace's processes, this network namespace's devices.
    b.mountFs("proc", b.at("/proc"), MS_NOSUID | MS_NODEV | MS_NOEXEC);
    b.mountFs("sysfs", b.at("/sys"), MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
    // A /dev of its own with the few nodes programs open, private terminals and shared memory.
    b.mountFs("tmpfs", b.at("/dev"), MS_NOSUID | MS_NOEXEC, "mode=0755,size=64m");
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"})
        b.device(node);
    b.folder(b.at("/dev/pts"), 0755);
    b.mountFs("devpts", b.at("/dev/pts"), MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620");
    b.link("pts/ptmx", b.at("/dev/ptmx"));
    b.folder(b.at("/dev/shm"), 01777);
    b.mountFs("tmpfs", b.at("/dev/shm"), MS_NOSUID | MS_NODEV, "mode=1777,size=1g");
    b.link("/proc/self/fd", b.at("/dev/fd"));
    b.link("/proc/self/fd/0", b.at("/dev/stdin"));
    b.link("/proc/self/fd/1", b.at("/dev/stdout"));
    b.link("/proc/self/fd/2", b.at("/dev/stderr"));
    // Fresh temporary and run-time folders: no socket of the machine's daemons (CUPS, D-Bus, X) is reachable.
    b.mountFs("tmpfs", b.at("/tmp"), MS_NOSUID | MS_NODEV, "mode=1777,size=2g");
    b.mountFs("tmpfs", b.at("/run"), MS_NOSUID | MS_NODEV, "mode=0755,size=256m");
    b.folder(b.at("/run/lock"), 01777);
    b.folder(b.at("/run/user"), 0755);
    for (const std::string& folder : options.writableFolders)
        b.folder(folder, 0755);
    for (const std::string& folder : options.readOnlyFolders) {
        b.folder(b.at(folder), 0755);
        b.bind(folder, b.at(folder), true);
    }
    for (const std::string& folder : options.writableFolders) {
        b.folder(b.at(folder), 0755);
        b.bind(folder, b.at(folder), false);
    }
    if (!b.ok()) {
        *why = b.error();
        return false;
    }
    // The package, where dpkg inside finds it.
    g_package = "/tmp/package/" + std::filesystem::path(options.debFile).filename().string();
    std::error_code ec;
    b.folder(b.at("/tmp/package"), 0755);
    if (!std::filesystem::copy_file(options.debFile, b.at(g_package), ec)) {
        *why = "cannot copy " + options.debFile + ": " + ec.message();
        return false;
    }
    if (chroot(b.at("").c_str()) != 0 || chdir("/") != 0) {
        *why = std::string("chroot: ") + strerror(errno);
        return false;
    }
    // What the machine's session had set would point outside the root.
    for (const char* var : {"CUPS_SERVER", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "KOVREL_ROOT",
                            "LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "XAUTHORITY"})
        unsetenv(var);
    setenv("TMPDIR", "/tmp", 1);
    setenv("HOME", "/root", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    return true;
}

}  // namespace

int runTestsInThrowAwayRoot(int argc, char** argv, const RootOptions& options)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();
    std::string why;
    if (getuid() != 0) {
        g_failure = "the throw-away root needs root";
        return RUN_ALL_TESTS();
    }
    if (access(options.debFile.c_str(), R_OK) != 0) {
        g_failure = "no package file " + options.debFile + " (build the target kovrel_deb)";
        return RUN_ALL_TESTS();
    }
    if (!kovrel_testing::enterSandbox(&why)) {
        g_failure = "no sandbox: " + why;
        return RUN_ALL_TESTS();
    }
    kovrel_testing::TempDir scratch("kovrel-package-root");
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (enterRoot(scratch.path(), options, &why))
            g_failure.clear();
        else
            g_failure = why;
        const int result = RUN_ALL_TESTS();
        fflush(nullptr);
        _exit(result);
    }
    if (child < 0)
        return 1;
    // As process 1 of the namespace this process also reaps what the tests' programs left behind, so
    // that no ended program stays listed under its name.
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (ended < 0 && errno != EINTR)
            return 1;
    }
}

const std::string& rootFailure()
{
    return g_failure;
}

std::string packagePath()
{
    return g_package;
}

}  // namespace package_test
