// Thumbnail items whose pictures are made off the GUI thread: an item takes its place in its list at once and gets
// its picture when a worker has made it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

#include "Gui/ViewWork.h"

class QListWidget;
class QListWidgetItem;

class ThumbnailFiller : public QObject {
public:
    // Told on the GUI thread of the picture made for an item (null when none could be made).
    using Made = std::function<void(const QImage&)>;

    // Fills items of list; it goes with the list.
    explicit ThumbnailFiller(QListWidget* list);

    // The item (of the list) gets the page image file at path read into box (aspect ratio not kept, a page read at
    // the size shown read at that size); made, when given, is told the picture even when the item left the list.
    void fromPageImage(QListWidgetItem* item, const QString& path, const QSize& box, Made made = nullptr);
    // The item gets the thumbnail a file's record keeps (JPEG bytes, thumbnails::encode).
    void fromRecord(QListWidgetItem* item, const QByteArray& jpeg);

private:
    // A worker's picture for the item of ticket, when it is still in the list.
    void fill(quint64 ticket, const QImage& picture);
    // Items that leave the list get no picture.
    void forgetRows(int first, int last);
    void forgetAll();
    // Makes the item's picture on a worker with make.
    void start(QListWidgetItem* item, std::function<QImage()> make, Made made);

    QListWidget* m_pList;
    quint64 m_nLastTicket = 0;
    QHash<quint64, QListWidgetItem*> m_waiting;  // items waiting for their pictures, by ticket
    QHash<QListWidgetItem*, quint64> m_tickets;
    ViewReturn m_return{this};
};
