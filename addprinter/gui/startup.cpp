// The installer's start-up checks: the other processes it looks for, the system and the locale.
#include "startup.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <cstdlib>
#include <string>

#include "common/FixedPath.h"
#include "common/ProgramRunner.h"

namespace {

// The first non-empty value of a "LANG=" line of a locale file; "" when none.
QString langOf(const QString& path)
{
    QFile file(path);
    // An unreadable file gives the same "" as one without a value.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.startsWith("LANG="))
            continue;
        // "LANG=zh_CN.UTF-8" splits into two parts and yields the second. A bare "LANG=" leaves
        // one part, so the value is empty and the search goes on to later lines.
        const QStringList parts = line.split('=', Qt::SkipEmptyParts);
        const QString value = parts.size() > 1 ? parts.at(1).trimmed() : QString();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString path(const std::string& fixed)
{
    return QString::fromStdString(fixedPath(fixed));
}

}  // namespace

QString GetCommandByPid(int pid)
{
    qDebug("GetUidByPid command is: %s", QString("ps -p %1 -o cmd=").arg(pid).toUtf8().constData());
    std::string out;
    // The "=" after cmd gives the column an empty heading, so ps prints no header line that the
    // loop would take for a process.
    if (!kovrel::programOutput(kovrel::Program::Ps, {"-p", std::to_string(pid), "-o", "cmd="}, &out))
        return QString();
    QString result;
    for (const QString& line : QString::fromLocal8Bit(out.c_str()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        // "/usr/bin/python3 /opt/tool.py -v" gives "/opt/tool.py"; a command without arguments
        // gives "".
        result = words.size() > 1 ? words.at(1) : QString();
    }
    return result;
}

bool isPlainUserName(const QString& name)
{
    static const QRegularExpression plain("^[A-Za-z0-9_][A-Za-z0-9._-]*$");
    return plain.match(name).hasMatch() && name.size() <= 64;
}

QString systemLanguage()
{
    const QString global = path("/etc/default/locale");
    // Without the global file the answer is "" at once, even if the user has a locale file.
    if (!QFile::exists(global))
        return QString();
    QString result = langOf(global);
    QString user;
    // The first variable that is set and does not contain "root" wins. With LOGNAME=root and
    // SUDO_USER=user1 the result is user1, the account that called sudo.
    for (const char* variable : {"LOGNAME", "SUDO_USER", "USER"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && !QString(value).contains("root")) {
            user = QString::fromLocal8Bit(value);
            break;
        }
    }
    if (user.isEmpty()) {
        qDebug("command is: %s", "users");
        std::string out;
        if (kovrel::programOutput(kovrel::Program::Users, {}, &out)) {
            const QStringList names = QString::fromLocal8Bit(out.c_str()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
            // The last logged-in name is taken: "root user1" gives user1, while "user1 root" gives
            // root, which the test below turns away.
            if (!names.isEmpty())
                user = names.last();
        }
    }
    qDebug() << "userName:" << user;
    // Only a plain name goes into the path: no "/", "..", or other folder.
    if (!user.isEmpty() && user != "root" && isPlainUserName(user)) {
        const QString own = path(QString("/home/%1/.config/locale.conf").arg(user).toStdString());
        if (QFile::exists(own)) {
            const QString value = langOf(own);
            // An own file without a LANG value leaves the global one in force.
            if (!value.isEmpty())
                result = value;
        }
    }
    return result;
}

int checkReleaseLines(const QString& output, const QString& user, bool* uos)
{
    *uos = false;
    for (const QString& line : output.split('\n')) {
        qDebug() << "buffer:" << line;
        // The match is case-sensitive and ends the check at once, so *uos then reflects only the
        // lines before this one. A user name containing "root" is never refused.
        if (!user.contains("root") && line.contains("SV"))
            return 1;
        if (line.contains("Uos", Qt::CaseInsensitive))
            *uos = true;
    }
    return 0;
}
