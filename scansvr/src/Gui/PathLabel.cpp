// The browser's label of the folder shown, drawn with its start elided where it does not fit.
#include "Gui/PathLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

// Draws a text cut at its left end to the width the layout gives it: the size hints ask for no
// width, the Ignored policy lets the layout set any, and each paint elides afresh while text()
// stays whole.
PathLabel::PathLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

QSize PathLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize PathLabel::sizeHint() const
{
    return QSize(0, QLabel::sizeHint().height());
}

QString PathLabel::shownText(int width) const
{
    return fontMetrics().elidedText(text(), Qt::ElideLeft, width);
}

void PathLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // QLabel's own painting is not called, so the frame has to be drawn here.
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(area.width()), foregroundRole());
}
