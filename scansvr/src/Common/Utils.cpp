// Shared helpers of the scan receiver: message boxes, outside programs, thread hand-over and small text utilities.
#include "Common/Utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/Lambda.h"
#include "Common/StringTable.h"
#include "Common/Startup.h"
#include "Common/WorkSpace.h"
#include "Gui/MainWindow.h"
#include "common/FolderRoom.h"
#include "common/ProgramRunner.h"
#include "common/ProgramRunnerQt.h"

namespace {

// Bounds of the waits for outside programs.
constexpr int kCommandTimeoutMs = 30000;
// Exit statuses of the JPEG tool: done, and an input refused for going beyond the page bounds.
constexpr int kJpegToolDone = 1;
constexpr int kJpegToolRefused = 3;
constexpr int kJpegToolLacking = 4;

// Text ids of the message boxes.
constexpr int kTextOk = 1;
constexpr int kTextCancel = 2;
constexpr int kTitleInformation = 108;
constexpr int kTitleWarning = 109;
constexpr int kTitleError = 110;

// How a run of an outside program ended.
enum class ChildEnd { NotStarted, OutOfTime, Crashed, Exited };

// What the JPEG tool says on its standard output when its page images do not fit: "needed BYTES".
constexpr size_t kJpegToolOutputLimit = 4096;
const QByteArray kJpegToolNeeded = QByteArrayLiteral("needed ");

// Runs program (an absolute path) with args and the environment entries on top of the receiver's, its standard
// error that of the receiver, for at most ms (kovrel::runBounded: posix_spawn does not copy the receiver's memory
// map as fork does; with large page images in memory, every fork made the receiver's threads fault on
// copy-on-write pages). Its standard output, bounded, in *output.
ChildEnd runChild(const QString& program, const QStringList& args, int ms, int& exitCode,
                  const std::vector<std::string>& environment, QByteArray* output)
{
    if (!IsAbsoluteProgram(program)) {
        OutputString(QStringLiteral("refused to run %1: not an absolute path").arg(program), 3);
        return ChildEnd::NotStarted;
    }
    kovrel::CommandSpec spec;
    spec.argv = kovrel::programArgv(program, args);
    spec.timeoutMs = ms;
    spec.outputLimit = kJpegToolOutputLimit;
    spec.captureError = false;
    spec.environment = environment;
    const kovrel::CommandResult run = kovrel::runBounded(spec);
    *output = QByteArray::fromStdString(run.out);
    switch (run.end) {
    case kovrel::CommandResult::End::NotStarted:
        return ChildEnd::NotStarted;
    case kovrel::CommandResult::End::TimedOut:
    case kovrel::CommandResult::End::Stopped:
        return ChildEnd::OutOfTime;
    case kovrel::CommandResult::End::Crashed:
        exitCode = run.exitCode >= 0 ? run.exitCode : 0;
        return ChildEnd::Crashed;
    case kovrel::CommandResult::End::Exited:
        break;
    }
    exitCode = run.exitCode;
    return ChildEnd::Exited;
}

// The bytes the tool said its page images need, -1 when it said nothing of it.
qint64 neededBytesOf(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith(kJpegToolNeeded))
            continue;
        bool ok = false;
        const qint64 bytes = line.mid(kJpegToolNeeded.size()).trimmed().toLongLong(&ok);
        if (ok && bytes >= 0)
            return bytes;
    }
    return -1;
}

// Runs the tool with its argument vector, logging as the callers expect.
OpenCause runJpegTool(const QString& mode, const QString& in, const QString& out, qint64* neededBytes)
{
    EnsureWorkPath();
    const QStringList args{g_strWorkPath, mode, in, out};
    OutputString(QStringLiteral("the command string is %1 %2 %3 \"%4\" \"%5\"")
                     .arg(g_strtoolname, g_strWorkPath, mode, in, out),
                 3);
    if (neededBytes != nullptr)
        *neededBytes = -1;
    int code = 0;
    QByteArray output;
    // What the tool writes in the working folder leaves the uploads' reserve free.
    const std::vector<std::string> environment{kovrel::kUploadReserveEnvironment};
    switch (runChild(g_strtoolname, args, g_timeLimits.jpegTool, code, environment, &output)) {
    case ChildEnd::NotStarted:
        OutputString(QStringLiteral("kovrel_jpegtool system error!"), 3);
        return OpenCause::ProgramFailed;
    case ChildEnd::OutOfTime:
        OutputString(QStringLiteral("kovrel_jpegtool system error!"), 3);
        OutputString(QStringLiteral("kovrel_jpegtool stopped after %1 s").arg(g_timeLimits.jpegTool / 1000), 3);
        return OpenCause::OutOfTime;
    case ChildEnd::Crashed:
        OutputString(QStringLiteral("kovrel_jpegtool exit status = [%1]").arg(code), 3);
        return OpenCause::ProgramFailed;
    case ChildEnd::Exited:
        break;
    }
    if (code == kJpegToolDone) {
        OutputString(QStringLiteral("kovrel_jpegtool run successfully!"), 3);
        return OpenCause::Done;
    }
    OutputString(QStringLiteral("kovrel_jpegtool run failed."), 3);
    if (code == kJpegToolLacking) {
        const qint64 needed = neededBytesOf(output);
        if (neededBytes != nullptr)
            *neededBytes = needed;
        if (needed >= 0)
            countRoomRefusal();
        return needed >= 0 ? OpenCause::NoRoomNow : OpenCause::OutOfMemory;
    }
    return code == kJpegToolRefused ? OpenCause::BeyondBounds : OpenCause::NotValid;
}

// Message boxes of the GUI thread that are up now, by form and text.
struct OpenBox {
    QPointer<QMessageBox> box;
    int times = 0;
};
QHash<QString, OpenBox> g_openBoxes;

// Messages handed over by other threads that the GUI thread has not shown yet.
struct HandedMessage {
    QString text;
    int type = 0;
    int flag = 0;
    int times = 0;
};
std::mutex g_handedMutex;
QHash<QString, HandedMessage> g_handed;

QString boxKey(const QString& text, int type, int flag)
{
    return QStringLiteral("%1|%2|").arg(type).arg(flag) + text;
}

// Builds the form of the table and runs it; a message that is already up is counted into its box.
int showBox(const QString& text, int type, int flag, int times)
{
    QMessageBox::Icon icon = QMessageBox::Critical;
    int title = kTitleError;
    QList<int> buttonTexts{kTextCancel};
    bool question = false;
    if (type == 0) {
        icon = QMessageBox::Warning;
        title = kTitleWarning;
    } else if (type == 1) {
        icon = QMessageBox::Information;
        title = kTitleInformation;
        question = flag == 0;
        buttonTexts = question ? QList<int>{kTextCancel, kTextOk} : QList<int>{kTextOk};
    }
    // A question needs its own answer; every other form says the same thing again.
    const QString key = boxKey(text, type, flag);
    if (!question) {
        auto open = g_openBoxes.find(key);
        if (open != g_openBoxes.end() && open->box) {
            open->times += times;
            open->box->setInformativeText(RepeatCountText(open->times));
            OutputString(QStringLiteral("messagebox: counted, %1 times").arg(open->times), 3);
            return 0;
        }
    }

    QMessageBox box(icon, GetString(title), text, QMessageBox::NoButton, g_pMainWindow);
    QList<QAbstractButton*> buttons;
    for (int id : buttonTexts) {
        const QMessageBox::ButtonRole role = id == kTextOk ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.append(box.addButton(GetString(id), role));
    }
    box.setEscapeButton(buttons.first());
    if (question)
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    if (!question) {
        if (times > 1)
            box.setInformativeText(RepeatCountText(times));
        g_openBoxes.insert(key, OpenBox{&box, times});
    }
    box.exec();
    if (!question)
        g_openBoxes.remove(key);
    const int result = qMax(0, buttons.indexOf(box.clickedButton()));
    OutputString(QStringLiteral("messagebox: return nRet = %1").arg(result), 3);
    return result;
}

// Shows the messages handed over for key, all at once.
void showHanded(const QString& key)
{
    HandedMessage message;
    {
        std::lock_guard<std::mutex> lock(g_handedMutex);
        message = g_handed.take(key);
    }
    if (message.times > 0)
        showBox(message.text, message.type, message.flag, message.times);
}

}  // namespace

int XMessageBox(const QString& text, int type, int flag)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        // The box is a window: the GUI thread shows it; the worker goes on.
        const QString key = boxKey(text, type, flag);
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(g_handedMutex);
            HandedMessage& message = g_handed[key];
            first = message.times == 0;
            message.text = text;
            message.type = type;
            message.flag = flag;
            ++message.times;
        }
        // One hand-over under way per message: a burst of repeats adds to it instead of queueing more.
        if (first)
            QMetaObject::invokeMethod(app, [key]() { showHanded(key); }, Qt::QueuedConnection);
        OutputString(QStringLiteral("messagebox: handed to the window"), 3);
        return 0;
    }
    return showBox(text, type, flag, 1);
}

QString RepeatCountText(int times)
{
    return QStringLiteral("共 %1 次").arg(times);
}

void SystemCommand(const std::vector<std::string>& argv, char* buf, size_t len)
{
    if (buf == nullptr || len == 0)
        return;
    buf[0] = '\0';
    if (argv.empty() || !IsAbsoluteProgram(QString::fromStdString(argv.front())))
        return;
    std::string out;
    kovrel::runForOutput(argv, &out, kCommandTimeoutMs);
    if (out.size() > len - 1)
        out.resize(len - 1);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    std::memcpy(buf, out.data(), out.size());
    buf[out.size()] = '\0';
}

bool ExecuteJPEG(const QString& mode, const QString& in, const QString& out)
{
    return runJpegTool(mode, in, out, nullptr) == OpenCause::Done;
}

OpenCause RunJpegTool(const QString& mode, const QString& in, const QString& out, qint64* neededBytes)
{
    return runJpegTool(mode, in, out, neededBytes);
}

bool ExecuteJPEG2BW(const QString& file)
{
    return runJpegTool(QStringLiteral("JPEG_BW"), file, file, nullptr) == OpenCause::Done;
}

void dispatchAsync(std::function<void()> fn)
{
    std::thread(std::move(fn)).detach();
}

void dispatchMainSync(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        // On the GUI thread a blocking hand-over would wait for itself.
        fn();
        return;
    }
    Lambda* call = new Lambda(std::move(fn));
    call->moveToThread(app->thread());
    QMetaObject::invokeMethod(call, "call", Qt::BlockingQueuedConnection);
    call->deleteLater();
}

void Sleep(int ms)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    never.wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
}

unsigned char hex2dec(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 255;
}

char dec2hex(short v)
{
    if (v >= 0 && v <= 9)
        return static_cast<char>('0' + v);
    if (v >= 10 && v <= 15)
        return static_cast<char>('A' + v - 10);
    return static_cast<char>(255);
}

namespace {

bool keptByUrlencode(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

}  // namespace

bool urlencode(char* str, size_t capacity)
{
    if (str == nullptr)
        return false;
    const size_t length = std::strlen(str);
    size_t needed = 0;
    for (size_t i = 0; i < length; ++i)
        needed += keptByUrlencode(static_cast<unsigned char>(str[i])) ? 1 : 3;
    if (needed + 1 > capacity)
        return false;
    // From the end backwards, so that no byte is overwritten before it is read.
    size_t to = needed;
    str[to] = '\0';
    for (size_t i = length; i-- > 0;) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        if (keptByUrlencode(c)) {
            str[--to] = static_cast<char>(c);
        } else {
            str[--to] = dec2hex(c & 0x0F);
            str[--to] = dec2hex(c >> 4);
            str[--to] = '%';
        }
    }
    return true;
}

void urldecode(char* str)
{
    if (str == nullptr)
        return;
    size_t to = 0;
    for (size_t i = 0; str[i] != '\0'; ++i) {
        if (str[i] == '%' && str[i + 1] != '\0' && str[i + 2] != '\0') {
            str[to++] = static_cast<char>((16 * hex2dec(str[i + 1]) + hex2dec(str[i + 2])) & 0xFF);
            i += 2;
        } else {
            str[to++] = str[i];
        }
    }
    str[to] = '\0';
}

QString FromSpecialEncoding(const QString& text)
{
    QTextCodec* codec = QTextCodec::codecForName("GBK");
    if (codec == nullptr)
        return QString();
    QByteArray bytes = codec->fromUnicode(text);
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

namespace {

bool isIpv4(const QString& text)
{
    const QStringList parts = text.split('.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < '0' || c > '9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

}  // namespace

bool IsIpAddress(const QString& text)
{
    if (isIpv4(text))
        return true;
    QString address = text;
    const int percent = text.indexOf('%');
    if (percent >= 0) {
        address = text.left(percent);
        if (percent + 1 >= text.size())
            return false;
    }
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.toLatin1().constData(), bytes) != 1 || address.contains(QChar(0)))
        return false;
    // A zone index belongs to link-local addresses (fe80::/10) only.
    return percent < 0 || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
}

void ParserPageArg(const char* text, QList<int>& pages)
{
    if (text == nullptr)
        return;
    long long current = 0;
    long long rangeStart = -1;
    auto append = [&]() {
        if (rangeStart < 0) {
            pages.append(static_cast<int>(current));
        } else {
            for (long long page = rangeStart; page <= current; ++page)
                pages.append(static_cast<int>(page));
        }
        rangeStart = -1;
    };
    bool afterDigit = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // The number stops growing at the largest int instead of overflowing.
            current = qMin<long long>(current * 10 + (c - '0'), INT_MAX);
            afterDigit = true;
            continue;
        }
        if (afterDigit && c == ',') {
            append();
            current = 0;
        } else if (afterDigit && c == '-') {
            rangeStart = current;
            current = 0;
        }
        afterDigit = false;
    }
    append();
}

bool IsAbsoluteProgram(const QString& program)
{
    return program.startsWith(QLatin1Char('/'));
}

ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs, const QString& stderrFile,
                      const std::vector<std::string>& environment)
{
    ProgramRun run;
    if (!IsAbsoluteProgram(program)) {
        OutputString(QStringLiteral("refused to run %1: not an absolute path").arg(program), 3);
        return run;
    }
    kovrel::CommandSpec spec;
    spec.argv = kovrel::programArgv(program, args);
    spec.timeoutMs = timeoutMs;
    spec.environment = environment;
    spec.captureError = stderrFile.isEmpty();
    if (!stderrFile.isEmpty()) {
        spec.errorFd = open(QFile::encodeName(stderrFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (spec.errorFd < 0)
            return run;
    }
    // The output is taken as it comes, so that a program that writes without end is stopped.
    bool tooMuch = false;
    spec.onOutput = [&run, &tooMuch](const char* data, size_t size) {
        run.output.append(data, static_cast<int>(size));
        tooMuch = tooMuch || run.output.size() > kMaxProgramOutput;
    };
    spec.keepGoing = [&tooMuch]() { return !tooMuch; };
    spec.pollMs = 200;
    const kovrel::CommandResult result = kovrel::runBounded(spec);
    if (spec.errorFd >= 0)
        close(spec.errorFd);
    run.errors = QByteArray::fromStdString(result.err);
    run.started = result.end != kovrel::CommandResult::End::NotStarted;
    run.timedOut = result.end == kovrel::CommandResult::End::TimedOut;
    if (!run.started || run.timedOut || tooMuch || result.end == kovrel::CommandResult::End::Stopped)
        return run;
    if (result.end == kovrel::CommandResult::End::Crashed)
        run.signal = result.exitCode;
    run.finished = result.end == kovrel::CommandResult::End::Exited;
    run.exitCode = result.exitCode;
    return run;
}

namespace {

// Wakes threads waiting for a worker turn when one is given back.
std::mutex g_turnMutex;
std::condition_variable g_turnGiven;
// Runs queued AfterOthers that work at once at most.
constexpr int kMostAfterOthersAtOnce = 1;

// Tickets of the workers asking for a turn of one counter, and the next one to be served. Queued runs hold
// their ticket and the function that starts them, and no thread while they wait; runs queued AfterOthers hold no
// ticket: they come after every ticket.
struct TurnLine {
    quint64 next = 0;
    quint64 serving = 0;
    int most = 1;
    std::deque<std::pair<quint64, std::function<void()>>> queued;
    std::deque<std::function<void()>> afterOthers;
    int afterOthersWorking = 0;
};
std::map<const std::atomic<int>*, TurnLine> g_turnLines;

// Takes turns for the queued runs that are next while turns are free; their starts are moved to `starts`,
// to be called once the lock is given up. Called with g_turnMutex held.
void serveQueued(TurnLine& line, std::atomic<int>& working, std::vector<std::function<void()>>& starts)
{
    while (!line.queued.empty() && line.queued.front().first == line.serving && working.load() < line.most) {
        ++working;
        ++line.serving;
        starts.push_back(std::move(line.queued.front().second));
        line.queued.pop_front();
    }
    // The others come first: queued, or waiting on a thread of their own.
    while (!line.afterOthers.empty() && line.serving == line.next && working.load() < line.most &&
           line.afterOthersWorking < kMostAfterOthersAtOnce) {
        ++working;
        ++line.afterOthersWorking;
        starts.push_back(std::move(line.afterOthers.front()));
        line.afterOthers.pop_front();
    }
}

void callAll(std::vector<std::function<void()>>& starts)
{
    for (std::function<void()>& start : starts)
        start();
}

}  // namespace

void TakeWorkerTurn(std::atomic<int>& working, int most, int pollMs)
{
    std::vector<std::function<void()>> starts;
    {
        std::unique_lock<std::mutex> lock(g_turnMutex);
        TurnLine& line = g_turnLines[&working];
        line.most = most;
        const quint64 ticket = line.next++;
        bool logged = false;
        for (;;) {
            // Turns go in the order they were asked for: the file that arrived first is prepared first.
            if (ticket == line.serving) {
                int now = working.load();
                if (now < most && working.compare_exchange_strong(now, now + 1)) {
                    ++line.serving;
                    serveQueued(line, working, starts);
                    g_turnGiven.notify_all();
                    break;
                }
            }
            // The wait is logged once, not at every look.
            if (!logged) {
                lock.unlock();
                OutputString(QStringLiteral("msleep(%1)").arg(pollMs), 3);
                lock.lock();
                logged = true;
            }
            // Checked under the lock: a turn given back before the wait begins is not missed.
            if (ticket != line.serving || working.load() >= most)
                g_turnGiven.wait_for(lock, std::chrono::milliseconds(pollMs));
        }
    }
    callAll(starts);
}

void QueueWorkerTurn(std::atomic<int>& working, int most, std::function<void()> start, TurnOrder order)
{
    std::vector<std::function<void()>> starts;
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
        TurnLine& line = g_turnLines[&working];
        line.most = most;
        if (order == TurnOrder::AfterOthers)
            line.afterOthers.push_back(std::move(start));
        else
            line.queued.emplace_back(line.next++, std::move(start));
        serveQueued(line, working, starts);
    }
    if (starts.empty())
        OutputString(QStringLiteral("msleep(500)"), 3);
    callAll(starts);
}

int WaitingWorkers(const std::atomic<int>& working)
{
    std::lock_guard<std::mutex> lock(g_turnMutex);
    const auto line = g_turnLines.find(&working);
    return line == g_turnLines.end()
        ? 0
        : static_cast<int>(line->second.next - line->second.serving + line->second.afterOthers.size());
}

void ReleaseWorkerTurn(std::atomic<int>& working, TurnOrder order)
{
    std::vector<std::function<void()>> starts;
    {
        std::lock_guard<std::mutex> lock(g_turnMutex);
        --working;
        const auto line = g_turnLines.find(&working);
        if (line != g_turnLines.end()) {
            if (order == TurnOrder::AfterOthers)
                --line->second.afterOthersWorking;
            serveQueued(line->second, working, starts);
        }
        g_turnGiven.notify_all();
    }
    callAll(starts);
}
