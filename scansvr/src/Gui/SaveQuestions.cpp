// What the windows say around a save: the question before files already there are replaced, and how the save ended.
#include "Gui/SaveQuestions.h"

#include <QFileInfo>

#include "Common/FileNames.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Document/SaveReport.h"

namespace {

constexpr int kTextSaved = 118;
constexpr int kTextReplace = 124;
// Names the question lists at most; the count tells the rest.
constexpr int kNamesListed = 10;

}  // namespace

bool mayReplace(const QStringList& inTheWay)
{
    if (inTheWay.isEmpty())
        return true;
    QStringList names;
    for (const QString& file : inTheWay.mid(0, kNamesListed))
        names << readableName(QFileInfo(file).fileName());
    if (inTheWay.size() > kNamesListed)
        names << QStringLiteral("……");
    return XMessageBox(GetString(kTextReplace).arg(QString::number(inTheWay.size()), names.join('\n')), 1, 0) == 1;
}

void tellSaveEnd(const SaveReport& report)
{
    if (report.complete())
        XMessageBox(GetString(kTextSaved), 1, 1);
    else
        XMessageBox(saveFailureText(report), 0, 0);
}
