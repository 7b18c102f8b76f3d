// Headless removal: deletes every queue of the maker, without a window or a check.
#pragma once

#include <QObject>
#include <QStringList>

class RemovePrinter : public QObject {
    Q_OBJECT
public slots:
    // Deletes every queue of the maker. True when none of them is left; each
    // queue that stays is named on standard error and in the log, and
    // failedQueues() lists it.
    bool start();

public:
    // The names (as shown) of the maker's queues the last start() could not delete.
    const QStringList& failedQueues() const { return m_failed; }

private:
    QStringList m_failed;
};
