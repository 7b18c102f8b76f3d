// Reading what apt and dpkg print about the package.
#include "PackageCheck.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

QString aptShowText(const QString& out)
{
    const QStringList lines = out.split("\n");
    if (lines.size() < 2)
        return QString();
    const QStringList package = lines[0].split(":");
    const QStringList version = lines[1].split(":");
    qDebug() << "package:" << package << "version:" << version;
    if (package.size() < 2 || version.size() < 2)
        return QString();
    return QString("%1 %2").arg(package[1], version[1]);
}

bool dpkgListShowsInstalled(const QString& out, const QString& package)
{
    // "ii  name[:arch]  version ...": desired state, status, error flag, then
    // the name. Status 'n' (and the unknown state "un") is "not installed";
    // every other status leaves something of the package behind.
    const QRegularExpression pattern("^[a-z]([a-zA-Z])[a-zA-Z ]?\\s+" + QRegularExpression::escape(package) +
                                     "(:\\S+)?\\s+");
    qDebug() << "regax_data = " << pattern.pattern();
    for (const QString& line : out.split("\n")) {
        qDebug() << "line is " << line;
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch() && match.captured(1) != "n") {
            qDebug() << "driver is state";
            return true;
        }
    }
    return false;
}
