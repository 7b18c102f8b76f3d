// Openings of received files, counted by path: how often the receiver converted each file into page images.
#include "Document/OpenCount.h"

#include <QHash>

#include <mutex>

namespace {

std::mutex g_openingsMutex;
QHash<QString, int> g_openings;
int g_allOpenings = 0;

}  // namespace

void countOpening(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_openingsMutex);
    ++g_openings[path];
    ++g_allOpenings;
}

int openingsOf(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_openingsMutex);
    return g_openings.value(path);
}

int allOpenings()
{
    std::lock_guard<std::mutex> lock(g_openingsMutex);
    return g_allOpenings;
}

void resetOpenings()
{
    std::lock_guard<std::mutex> lock(g_openingsMutex);
    g_openings.clear();
    g_allOpenings = 0;
}
