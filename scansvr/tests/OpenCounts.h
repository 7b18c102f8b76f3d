// Openings of received files counted by path, for tests and benchmarks: the counter is the receiver's opening
// observer (Document/OpenCount.h) from the start of a program that uses these functions.
#pragma once

#include <QString>

// Openings of path, and of all files, since the start or the last reset.
int openingsOf(const QString& path);
int allOpenings();
// Openings made on the application's GUI thread since the start or the last reset.
int guiThreadOpenings();
void resetOpenings();
