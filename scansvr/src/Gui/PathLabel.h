// The browser's label of the folder shown: a path of any length never widens the browser; where it does not fit,
// its start gives way, so that the folder itself stays in sight.
#pragma once

#include <QLabel>

class PathLabel : public QLabel {
    Q_OBJECT
public:
    explicit PathLabel(const QString& text, QWidget* parent = nullptr);

    // Asks for no width of its own: the browser's other widgets decide it.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // The text as drawn in width pixels: whole, or its end after an ellipsis.
    QString shownText(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
