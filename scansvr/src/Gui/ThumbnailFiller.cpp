// Thumbnail items whose pictures are made off the GUI thread.
#include "Gui/ThumbnailFiller.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QListWidget>
#include <QPixmap>

#include "Records/Thumbnails.h"
#include "Image/PageImage.h"

// Has pictures made on the thumbnail lane and sets each as its item's icon when it comes back.
// Every request gets a ticket: m_tickets leads from an item to its latest ticket, m_waiting from
// that ticket back to the item, and the two must change together. The items are held as bare
// pointers, so the model's signals have to drop them before the rows go.
ThumbnailFiller::ThumbnailFiller(QListWidget* list)
    : QObject(list)
    , m_pList(list)
{
    QAbstractItemModel* model = list->model();
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { forgetRows(first, last); });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this]() { forgetAll(); });
}

void ThumbnailFiller::fromPageImage(QListWidgetItem* item, const QString& path, const QSize& box, Made made)
{
    start(
        item,
        [path, box]() {
            noteViewWork(ViewWork::Thumbnail);
            return loadScaledPageImage(path, box);
        },
        std::move(made));
}

void ThumbnailFiller::fromRecord(QListWidgetItem* item, const QByteArray& jpeg)
{
    // No ticket is drawn here, so a picture asked for earlier still arrives.
    if (jpeg.isEmpty())
        return;
    start(
        item,
        [jpeg]() {
            noteViewWork(ViewWork::Thumbnail);
            return thumbnails::decode(jpeg);
        },
        nullptr);
}

void ThumbnailFiller::start(QListWidgetItem* item, std::function<QImage()> make, Made made)
{
    const quint64 ticket = ++m_nLastTicket;
    if (item != nullptr) {
        // A later picture for the same item replaces the one asked for before.
        m_waiting.remove(m_tickets.value(item));
        // Asked under ticket 4 and again under 7, the item keeps only 7; picture 4 then finds no
        // item in fill.
        m_tickets.insert(item, ticket);
        m_waiting.insert(ticket, item);
    }
    m_return.run<QImage>(ViewLane::Thumbnails, std::move(make), [this, ticket, made](QImage& picture) {
        fill(ticket, picture);
        // Called even when the item is gone or was null, and the picture may be null too.
        if (made)
            made(picture);
    });
}

void ThumbnailFiller::fill(quint64 ticket, const QImage& picture)
{
    QListWidgetItem* item = m_waiting.take(ticket);
    if (item == nullptr)
        return;
    m_tickets.remove(item);
    // A null picture leaves the item's present icon alone.
    if (!picture.isNull())
        item->setIcon(QIcon(QPixmap::fromImage(picture)));
}

void ThumbnailFiller::forgetRows(int first, int last)
{
    for (int row = first; row <= last && !m_tickets.isEmpty(); ++row) {
        // The signal comes before the removal, so the row still yields its item; last is included.
        QListWidgetItem* item = m_pList->item(row);
        const auto ticket = m_tickets.constFind(item);
        if (ticket == m_tickets.constEnd())
            continue;
        m_waiting.remove(*ticket);
        m_tickets.erase(ticket);
    }
}

void ThumbnailFiller::forgetAll()
{
    m_waiting.clear();
    m_tickets.clear();
}
