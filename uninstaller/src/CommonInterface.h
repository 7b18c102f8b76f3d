// Running the uninstaller's commands without a shell, bounded in time.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CommonInterface : public QObject {
    Q_OBJECT
public:
    // Runs a command line split the way QProcess splits one (at blanks,
    // double quotes group words; no shell, so pipes and redirections are
    // plain arguments) and waits at most timeoutMs. The program must be an
    // absolute path: nothing is looked up on PATH.
    // 0: ended with status 0 (out = its standard output, err untouched);
    // -1: ended otherwise (err = "err <code>, string: <standard error>");
    // -2: could not start (a program that is no absolute path included) or
    //     did not end in time ("shellCmd timeout" logged).
    static int shellCmd(const QString& command, QString& out, QString& err, int timeoutMs);
    // The same for a program and its arguments, each handed over as it is
    // (a queue name with blanks or quotes stays one argument).
    static int shellCmd(const QString& program, const QStringList& arguments, QString& out, QString& err,
                        int timeoutMs);
    // The same for an argument vector of bytes (a queue name CUPS gave that is not UTF-8 reaches the program as it is).
    static int shellCmd(const std::vector<std::string>& argv, QString& out, QString& err, int timeoutMs);
};

// Standard output of a program as text: UTF-8 up to a first NUL byte.
QString outputText(const QByteArray& bytes);
