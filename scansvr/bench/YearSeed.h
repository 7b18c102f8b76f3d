// The year of scans the year benchmark lists: a root of a folder a day, and the records the browser makes of it.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "YearRecordsWriter.h"

// The days of the year, one folder each, and the files in the root itself.
constexpr int kYearDays = 365;
constexpr int kRootFiles = 10;
// The day the visit goes to (one in the middle of the year) holds a day's scans of an office whatever the year holds,
// so that its visit costs the same at every size: the rest of the year's scans are spread over the other days.
constexpr int kVisitedDay = 182;
constexpr int kDayScans = 274;

// The name of day's folder (0 is the first day of the year: "2025-01-01").
QString yearDayFolder(int day);

// Makes the year's root at root (which must not hold anything yet): kYearDays folders, `files` scans in them (the
// visited day kDayScans of them, or all when there are fewer, the others spread evenly over the other days, the first
// ones one more each for the remainder), and kRootFiles more in the root itself. Each scan
// is a copy of one of scans in turn, of mode 0600 and dated on its day, as a device leaves it; each folder of mode
// 0700. False with *error when anything failed.
bool makeYearRoot(const QStringList& scans, const QString& root, int files, QString* error);

// The records of every file beneath root as the browser makes them when it lists it: the file's facts, its row and
// its thumbnail, each different scan opened once through the receiver's own opening (the JPEG tool and the working
// folder as set in the globals). The days in their order, the root's own files last (used last). Empty with *error
// when a scan did not open.
QVector<YearRecord> yearRecords(const QString& root, QString* error);
