// The page view's image label: a picture, or a page too large for one drawn part by part as it comes into view.
#pragma once

#include <QImage>
#include <QLabel>
#include <QRect>

#include <functional>

class PageLabel : public QLabel {
public:
    // Gives the part of the page under a rectangle of the label (the page at the label's size).
    using Parts = std::function<QImage(const QRect&)>;

    explicit PageLabel(QWidget* parent = nullptr);

    // Shows a picture, as QLabel::setPixmap.
    void showPicture(const QPixmap& picture);
    // Shows the page at size without a picture of it: each paint asks parts for what comes into view
    // (with a margin around it, kept for the next paints), never for more than a screenful at once.
    void showParts(const QSize& size, Parts parts);
    // Shows nothing, as QLabel::clear.
    void clearPage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Makes the kept part one that holds rect of the label, asking for a new one when it does not;
    // false when none can be had.
    bool keepPartUnder(const QRect& rect);

    Parts m_parts;
    QRect m_keptRect;
    QImage m_kept;
};
