// Shared helpers of the scan receiver's tests: the application, private folders, real clients run beside Qt's events.
#include "TestSupport.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/ProgramPaths.h"

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "ModalAnswer.h"
#include "testing/ModalAnswerer.h"
#include "testing/QtWaits.h"
#include "testing/RunProgram.h"
#include "testing/StubPrograms.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace {

// Gives the tests their surroundings: mounts that end with their objects, a private program root,
// an application that fails a test on an unanswered message box, and waits that keep Qt's events
// running. Two static initialisers act before any test, one installing the file name codec, the
// other adding a listener that renews the time limits at each test's start. The limits, the data
// and work paths and KOVREL_ROOT are shared by the whole process. A mount that fails is reported
// through a text or an assertion result, which the test has to look at.
const char* const kMkfsExfat = "/usr/sbin/mkfs.exfat";
const char* const kMountExfat = "/usr/sbin/mount.exfat-fuse";
// 64 * 1048576 = 67108864 bytes; ftruncate gives the image this length without writing its
// content.
constexpr off_t kImageBytes = 64 << 20;
constexpr int kLoopTries = 8;

// Attaches image to a free loop device that detaches itself once its last user has closed it. Its descriptor (-1
// when none could be had) and its path in *device.
int attachLoop(const std::string& image, std::string* device)
{
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    int loop = -1;
    for (int i = 0; i < kLoopTries && loop < 0 && control >= 0 && backing >= 0; ++i) {
        // The kernel only names a free device and does not reserve it, so another program can win
        // it before it is configured; hence the bounded retries.
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        *device = "/dev/loop" + std::to_string(number);
        loop = open(device->c_str(), O_RDWR | O_CLOEXEC);
        struct loop_config config = {};
        // One LOOP_CONFIGURE call sets both the backing file and the flags, so the device is never
        // attached without the flag that detaches it.
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // Another program may have taken the free device meanwhile: the next free one then.
        if (loop >= 0 && ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            // Setting loop back to -1 keeps the for condition true and leads to the next try.
            close(loop);
            loop = -1;
        }
    }
    // An attached device holds its own reference to the image, so this descriptor is no longer
    // needed.
    if (backing >= 0)
        close(backing);
    if (control >= 0)
        close(control);
    return loop;
}

}  // namespace

namespace scansvr_test {

std::string ExfatMount::missing()
{
    for (const char* program : {kMkfsExfat, kMountExfat}) {
        if (access(program, X_OK) != 0)
            return std::string("no ") + program + " (Debian's exfatprogs and exfat-fuse)";
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0 || access("/dev/loop-control", R_OK | W_OK) != 0)
        return "no /dev/fuse or /dev/loop-control to use";
    return std::string();
}

std::string ExfatMount::make(const std::string& image)
{
    const int fd = open(image.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, kImageBytes) == 0;
    if (fd >= 0)
        close(fd);
    std::string out;
    if (!sized)
        return "cannot make the image file " + image;
    if (kovrel_testing::runProgram({kMkfsExfat, image}, &out) != 0)
        return "mkfs.exfat: " + out;
    return std::string();
}

std::string ExfatMount::mount(const std::string& image, const std::string& at, bool elsewhere)
{
    // The first free device held meanwhile by a loop of the image that is never mounted, and goes when closed.
    std::string taken;
    const int taker = elsewhere ? attachLoop(image, &taken) : -1;
    std::string device;
    // While taker holds the first free device, this call has to get another one.
    const int loop = attachLoop(image, &device);
    if (taker >= 0)
        close(taker);
    if (loop < 0)
        return "no free loop device";
    std::string out;
    const int ran = kovrel_testing::runProgram({kMountExfat, device, at}, &out);
    // Our descriptor stays open until the mount program has run: closed earlier, it would be the
    // device's last user and the device would detach. From here on the mount alone holds it, and
    // it goes with the mount.
    close(loop);
    if (ran != 0)
        return "mount.exfat-fuse: " + out;
    // Set only after a successful mount, so that unmount() does nothing when there is none.
    m_at = at;
    return std::string();
}

void ExfatMount::unmount()
{
    if (!m_at.empty())
        umount2(m_at.c_str(), MNT_DETACH);
    // Clearing the path makes a second call do nothing, as when the destructor follows an explicit
    // unmount().
    m_at.clear();
}

std::string OverlayMount::mount(const QString& lower, const QString& upper, const QString& work, const QString& at)
{
    for (const QString& folder : {lower, upper, work, at})
        QDir().mkpath(folder);
    // The kernel splits these options at commas, and lowerdir also at colons, so the folders'
    // paths must hold neither.
    const QByteArray options = "lowerdir=" + QFile::encodeName(lower) + ",upperdir=" + QFile::encodeName(upper) +
                               ",workdir=" + QFile::encodeName(work);
    const QByteArray target = QFile::encodeName(at);
    // The leading :: picks the system call; inside this class plain mount means the member
    // function.
    if (::mount("overlay", target.constData(), "overlay", 0, options.constData()) != 0)
        return std::string("cannot mount an overlay: ") + std::strerror(errno);
    m_at = target;
    return std::string();
}

void OverlayMount::unmount()
{
    if (!m_at.isEmpty())
        umount2(m_at.constData(), MNT_DETACH);
    m_at.clear();
}

Tmpfs::Tmpfs(const QString& at, const std::string& options)
    : m_at(QFile::encodeName(at))
{
    QDir().mkpath(at);
    m_mounted = mount("tmpfs", m_at.constData(), "tmpfs", 0, options.c_str()) == 0;
    // errno is kept at once, because mounted() is asked later, when other calls may have changed
    // it.
    m_error = m_mounted ? 0 : errno;
}

::testing::AssertionResult Tmpfs::mounted() const
{
    if (m_mounted)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot mount a tmpfs on " << m_at.constData() << ": "
                                         << std::strerror(m_error);
}

void Tmpfs::unmount()
{
    if (m_mounted)
        umount2(m_at.constData(), MNT_DETACH);
    m_mounted = false;
}

ProgramRoot::ProgramRoot()
{
    const char* old = getenv("KOVREL_ROOT");
    // An unset variable and an empty one are told apart, so that the destructor can restore
    // either. The value is copied before setenv, which may invalidate the pointer from getenv.
    m_hadRoot = old != nullptr;
    m_oldRoot = old != nullptr ? old : "";
    kovrel_testing::StubPrograms::linkAllReal(m_dir.path());
    setenv("KOVREL_ROOT", m_dir.path().c_str(), 1);
}

ProgramRoot::~ProgramRoot()
{
    if (m_hadRoot)
        setenv("KOVREL_ROOT", m_oldRoot.c_str(), 1);
    else
        unsetenv("KOVREL_ROOT");
}

namespace {

// Fails the running test on a message box shown while no answerer lives, naming its text, and closes it from the
// box's own loop.
class UnansweredBoxGuard : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, this sees the events of every object, so the cheap test of the
    // type comes first. It returns false throughout: the box still gets its event and is shown.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        QMessageBox* box = qobject_cast<QMessageBox*>(watched);
        if (box == nullptr || !box->isModal() || ModalAnswer::alive() > 0 ||
            kovrel_testing::ModalAnswerer::alive() > 0)
            return false;
        ADD_FAILURE() << "a message box that no test answers: \"" << box->text().toStdString() << "\"";
        // Show arrives before exec() has entered its loop, so a direct reject() would come too
        // early to end it; the queued call runs once that loop turns.
        QMetaObject::invokeMethod(box, &QMessageBox::reject, Qt::QueuedConnection);
        return false;
    }
};

// The tests name files as the receiver does, from before their first test on (main installs it there).
const bool g_fileNameCodec = (installFileNameCodec(), true);

// Before every test: the receiver's limits on outside programs grown by the slowdown of the moment.
class GrowLimitsAtEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { growOutsideProgramLimits(); }
};

// gtest keeps and deletes the listener.
const bool g_growLimits = (::testing::UnitTest::GetInstance()->listeners().Append(new GrowLimitsAtEachTest), true);

}  // namespace

void growOutsideProgramLimits()
{
    // Scaling starts from a freshly made set of limits, not from g_timeLimits, so repeated calls
    // do not multiply the growth.
    const ProgramTimeLimits product;
    g_timeLimits.pageCount = kovrel_testing::grownMs(product.pageCount);
    g_timeLimits.pageRender = kovrel_testing::grownMs(product.pageRender);
    g_timeLimits.documentOpen = kovrel_testing::grownMs(product.documentOpen);
    g_timeLimits.merge = kovrel_testing::grownMs(product.merge);
    g_timeLimits.jpegTool = kovrel_testing::grownMs(product.jpegTool);
    g_timeLimits.ocr = kovrel_testing::grownMs(product.ocr);
}

void ensureApp()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    // QApplication keeps references to argc and argv, so they must outlive this function; hence
    // static.
    static int argc = 1;
    static char name[] = "scansvr_tests";
    static char* argv[] = {name, nullptr};
    // The platform is chosen while QApplication is constructed, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication* app = new QApplication(argc, argv);
    // The guard is a child of the application, which owns it.
    app->installEventFilter(new UnansweredBoxGuard(app));
}

void answerBox(kovrel_testing::ModalAnswerer& answerer, int* icon)
{
    // The step runs later, when the box comes up, so icon must still point to a live int then.
    answerer.then(
        [icon](QWidget* w) {
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            if (icon != nullptr)
                *icon = static_cast<int>(box->icon());
            box->reject();
        },
        "QMessageBox");
}

void useDataFolder(const std::string& dir)
{
    // Only the two globals change; neither folder is created here.
    g_strDataPath = QString::fromStdString(dir);
    g_strWorkPath = g_strDataPath + "/" + KOVREL_SCANSVR_WORK_FOLDER;
}

int runServed(const std::vector<std::string>& argv, std::string* out, int timeoutS)
{
    kovrel_testing::RunSpec spec;
    spec.argv = argv;
    spec.timeoutMs = timeoutS * 1000;
    spec.mergeError = true;
    std::atomic<bool> done{false};
    int status = -1;
    std::string output;
    // The program runs on a thread of its own because it may be a client of a server living in
    // this thread, which can answer only while events are processed here. The lambda writes to
    // locals of this function, so the join must come before any return.
    std::thread runner([&]() {
        kovrel_testing::RunResult result = kovrel_testing::run(spec);
        status = result.status();
        output = std::move(result.out);
        done = true;
    });
    // Each turn handles events for at most about 20 ms and then looks at done again.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    runner.join();
    // What the client's end caused (a session's end) may still be on its way.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (out != nullptr)
        *out = output;
    return status;
}

std::vector<std::string> pythonPeer(const std::string& script, int timeoutS, const std::vector<std::string>& args)
{
    // env sets the variable for the peer alone and then starts python3, so no shell is involved
    // and this process's environment stays as it is.
    std::vector<std::string> argv{"env", "KOVREL_PEER_TIMEOUT=" + kovrel_testing::grownSecondsArg(timeoutS), "python3",
                                  kovrel_testing::sourceDir() + "/scansvr/tests/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& done, int timeoutMs)
{
    return kovrel_testing::waitForQtState(what, done, timeoutMs);
}

::testing::AssertionResult waitServed(const std::string& what, const std::function<bool()>& done, int limitMs)
{
    return kovrel_testing::waitForState(what, [&done]() {
        // Events are served before each look at done(), as the state waited for may change only
        // through handlers run on this thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }, limitMs, 1);
}

int freePort()
{
    // Port 0 lets the system pick a free port. The probe stops listening when it goes out of
    // scope, so the number can be used at once; 0 means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool waitConnected(QTcpSocket& socket, int limitMs)
{
    // connectToHost must have been called before: a fresh socket is in the unconnected state,
    // which ends the wait at once as a refusal. The second lambda drives the socket in short
    // blocking steps.
    kovrel_testing::waitForStateWith(
        "the connection made or refused",
        [&] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        },
        limitMs, [&] { socket.waitForConnected(kovrel_testing::kBlockingStepMs); });
    return socket.state() == QAbstractSocket::ConnectedState;
}

bool waitForLine(QTcpSocket& socket, int limitMs)
{
    kovrel_testing::waitForStateWith(
        "a line from the peer",
        [&] { return socket.canReadLine() || socket.state() != QAbstractSocket::ConnectedState; }, limitMs,
        [&] { socket.waitForReadyRead(kovrel_testing::kBlockingStepMs); });
    // Asked again after the wait, so a line that arrived before the peer hung up still counts.
    return socket.canReadLine();
}

bool greets(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // 220 is FTP's reply code for a service ready for a new user; a refusal, a silent peer or
    // another reply gives false.
    return waitConnected(socket) && waitForLine(socket) && socket.readAll().startsWith("220 ");
}

std::string counted(const QString& text)
{
    std::string out;
    // size() counts UTF-16 units of two bytes each, so "AB" gives the count 4 and the bytes 00 00
    // 00 04 00 41 00 42. A character outside the basic plane is two units and adds 4.
    const quint32 bytes = static_cast<quint32>(text.size() * 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((bytes >> shift) & 0xFF);
    for (const QChar c : text) {
        out += static_cast<char>(c.unicode() >> 8);
        out += static_cast<char>(c.unicode() & 0xFF);
    }
    return out;
}

bool writeSample(const std::string& path, size_t size, unsigned seed)
{
    std::ofstream file(path, std::ios::binary);
    // The content depends on the seed and size alone, so a test can produce the same bytes again.
    // Unsigned arithmetic wraps by definition, and bits from 16 up are used because the low bits
    // of such a generator repeat after short periods.
    unsigned value = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        file.put(static_cast<char>(value >> 16));
    }
    return static_cast<bool>(file);
}

std::string fileState(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "none";
    // With the modification time down to nanoseconds, a file rewritten with the same bytes
    // normally shows as changed too.
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + " " + kovrel_testing::readFile(path);
}

}  // namespace scansvr_test
