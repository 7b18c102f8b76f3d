// Openings of received files (each conversion of a file into page images), told to an observer that a test or a
// benchmark installs; the program installs none and keeps nothing of them.
#pragma once

#include <QString>

class OpeningObserver {
public:
    virtual ~OpeningObserver() = default;
    // One opening of the received file at path, on the thread that opens it.
    virtual void opened(const QString& path) = 0;
};

// Installs observer (nullptr: none). It must outlive every opening it may be told of.
void setOpeningObserver(OpeningObserver* observer);
// Tells the observer, if any, of one opening of the received file at path (any thread).
void countOpening(const QString& path);
