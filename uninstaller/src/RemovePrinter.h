// Headless removal: deletes every queue of the maker, without a window or a check.
#pragma once

#include <QObject>

class RemovePrinter : public QObject {
    Q_OBJECT
public slots:
    void start();
};
