// The page view's image label: a picture, or a page too large for one drawn part by part as it comes into view.
#pragma once

#include <QImage>
#include <QLabel>
#include <QRect>

#include <functional>

#include "Gui/ViewWork.h"

class PageLabel : public QLabel {
public:
    // Gives the part of the page under a rectangle of the label (the page at the label's size); it runs on a
    // worker of the page view, so it reads only what it holds itself.
    using Parts = std::function<QImage(const QRect&)>;

    explicit PageLabel(QWidget* parent = nullptr);

    // Shows a picture, as QLabel::setPixmap.
    void showPicture(const QPixmap& picture);
    // Shows the page at size without a picture of it: each paint draws what it has of the part in view, and
    // preview (a small picture of the whole page, stretched) where it has nothing yet, while a worker makes that
    // part (with a margin around it, kept for the next paints; never more than a screenful at once).
    void showParts(const QSize& size, Parts parts, const QImage& preview);
    // Shows nothing, as QLabel::clear.
    void clearPage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Forgets the parts of the page shown so far; a part still being made is dropped when it comes.
    void forgetParts();
    // Asks a worker for the part wanted around rect of the label, unless the kept part holds it or it is asked for.
    void askForPartUnder(const QRect& rect);
    // A part made: kept when it is the one asked for last, and drawn.
    void takePart(quint64 asked, const QRect& rect, const QImage& part);

    Parts m_parts;
    QImage m_preview;
    QRect m_keptRect;  // what the kept part covers (null picture: a part that could not be made)
    QImage m_kept;
    quint64 m_nAsked = 0;   // the part being made, 0 when none is
    quint64 m_nLastAsk = 0;
    QRect m_askedRect;
    QRect m_nextRect;  // wanted while another was being made
    ViewReturn m_return{this};
};
