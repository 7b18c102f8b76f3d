// Shared helpers of the scan receiver: message boxes, outside programs, thread hand-over and small text utilities.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Common/OpenCause.h"

// Message box with g_pMainWindow as parent; returns the index of the pressed
// button (escape and the close button press button 0).
//   type 0: warning, title 109, button 0 "取消".
//   type 1, flag != 0: information, title 108, button 0 "确定".
//   type 1, flag == 0: question, title 108, buttons 0 "取消" (default) and 1 "确定".
//   other types: error, title 110, button 0 "取消".
// One box per form and text at a time: the same message while its box is up
// is counted into that box ("共 n 次") and 0 is returned at once, so that a
// burst of failures never stacks boxes. Called on another thread, the message
// is handed to the GUI thread without waiting (repeats are counted before
// they get there) and 0 is returned: a worker never waits for a window.
int XMessageBox(const QString& text, int type, int flag);
// The count line of a box shown for a message that came `times` times ("共 %1 次").
QString RepeatCountText(int times);

// Runs argv (no shell; argv[0] an absolute path) and puts its standard output
// into buf: at most len - 1 bytes, without a final line end, NUL-terminated. A
// program that prints nothing, cannot run or is not given by an absolute path
// gives an empty text.
void SystemCommand(const std::vector<std::string>& argv, char* buf, size_t len);

// Runs the JPEG tool: g_strtoolname, working folder, mode, input, output.
// True only when the tool exits with status 1.
bool ExecuteJPEG(const QString& mode, const QString& in, const QString& out);
// Runs the JPEG tool as ExecuteJPEG does; how the run ended: Done (status 1), NotValid (status 2, damaged
// input), BeyondBounds (status 3, the page bounds), OutOfTime (stopped at its limit), NoRoomNow (status 4 for
// room, with the bytes its page images need in *neededBytes when given: they did not fit, or a write found no
// room for them), OutOfMemory (status 4 otherwise: no memory, or an output it could not write for another want),
// ProgramFailed (it did not start, or ended on a signal).
OpenCause RunJpegTool(const QString& mode, const QString& in, const QString& out, qint64* neededBytes = nullptr);
// The tool's black-and-white conversion of a JPEG file in place; true when the tool made it (status 1).
bool ExecuteJPEG2BW(const QString& file);

// Runs fn on a new detached thread and returns at once.
void dispatchAsync(std::function<void()> fn);
// Runs fn on the GUI thread and returns after it ran (at once when called on the GUI thread).
void dispatchMainSync(std::function<void()> fn);

// Waits ms milliseconds.
void Sleep(int ms);
// Value of a hexadecimal digit, 255 for any other character.
unsigned char hex2dec(char c);
// The digit '0'-'9', 'A'-'F' of 0..15, (char)255 otherwise.
char dec2hex(short v);
// In place: letters, digits, "." and "/" stay, every other byte becomes "%XX".
// False (text unchanged) when the result with its NUL does not fit capacity bytes.
bool urlencode(char* str, size_t capacity);
// In place: "%" and the two characters after it become one byte; a "%" too
// near the end to have two characters after it stays as it is.
void urldecode(char* str);
// The text encoded as GBK, each byte taken as one Latin-1 character, up to
// the first zero byte; empty when the system has no GBK codec.
QString FromSpecialEncoding(const QString& text);
// Whether the whole text is an IPv4 address in dotted-decimal form or an IPv6
// address (a zone index after "%" only on a link-local address).
bool IsIpAddress(const QString& text);
// Reads a page list such as "1,3-5,8" into pages.
void ParserPageArg(const char* text, QList<int>& pages);

// Outcome of an outside program run to its end.
struct ProgramRun {
    bool started = false;     // the program could be started
    bool finished = false;    // it ended by itself (not by a signal, not stopped at the time limit)
    bool timedOut = false;    // it was stopped at the time limit
    int signal = 0;           // the signal that ended it, when one did (not at the time limit): 0 otherwise
    int exitCode = -1;
    QByteArray output;        // its standard output
    QByteArray errors;        // its standard error, when it went to no file (the first 64 KiB)
};
// Standard output kept of an outside program; one that writes more is stopped.
constexpr int kMaxProgramOutput = 1 << 20;
// Whether program names its file by an absolute path. The runners start
// nothing else: a program found through PATH could be anyone's.
bool IsAbsoluteProgram(const QString& program);
// Runs program, an absolute path (anything else is refused: not started), with
// an argument vector (no shell) and waits at most timeoutMs (then it is
// killed). Standard error goes to stderrFile when given, else it is kept in
// the result (errors). The program gets this process's environment with
// the given "NAME=value" entries in place of those of the same name.
ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs,
                      const QString& stderrFile = QString(), const std::vector<std::string>& environment = {});

// Waits for a turn among at most `most` workers counted in `working`, turns
// given in the order they were asked for: counts itself in with one atomic
// step when it is next and fewer are working, else logs "msleep(pollMs)"
// once and sleeps until a turn is given back with ReleaseWorkerTurn (looking
// again every pollMs). The caller counts itself out with ReleaseWorkerTurn when done.
void TakeWorkerTurn(std::atomic<int>& working, int most, int pollMs);
// The order of runs waiting for a turn: as they asked (uploads, listings), or after every run of the first kind
// that waits (tries again of files that failed), of which one at most works at a time.
enum class TurnOrder { AsAsked, AfterOthers };
// A run that waits without a thread: start is called at once (on this
// thread) when it is next and a turn is free, the turn taken for it; else it
// is queued, "msleep(500)" is logged once, and the ReleaseWorkerTurn that
// frees its turn calls it (on that caller's thread). The run counts itself
// out with ReleaseWorkerTurn (of the same order) when done. Turns follow the
// order of asking, queued runs and TakeWorkerTurn's waiters alike; a run
// queued AfterOthers is next only when no other waits, and while no other
// run of its kind works.
void QueueWorkerTurn(std::atomic<int>& working, int most, std::function<void()> start,
                     TurnOrder order = TurnOrder::AsAsked);
// Workers of `working` waiting for their turn now (queued runs included).
int WaitingWorkers(const std::atomic<int>& working);
// Gives a turn back (taken for a run of that order), starts the queued runs
// that are next while turns are free, and wakes the threads waiting for one.
void ReleaseWorkerTurn(std::atomic<int>& working, TurnOrder order = TurnOrder::AsAsked);
