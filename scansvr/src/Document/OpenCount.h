// Openings of received files, counted by path: how often the receiver converted each file into page images.
#pragma once

#include <QString>

// Counts one opening of the received file at path (any thread).
void countOpening(const QString& path);
// Openings of path, and of all files, since the start or the last reset.
int openingsOf(const QString& path);
int allOpenings();
void resetOpenings();
