// What the windows say around a save: the question before files already there are replaced, and how the save ended.
#pragma once

#include <QStringList>

struct SaveReport;

// Asks whether the files in the way may be replaced (text 124, their count and names): true when there are none or
// the user says yes.
bool mayReplace(const QStringList& inTheWay);

// Tells how a save ended: "保存成功！" (text 118) when every file was written, else the box naming the files not
// written and why (text 125).
void tellSaveEnd(const SaveReport& report);
