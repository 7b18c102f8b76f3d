// A white tip balloon with a downward arrow and a grey shadow.
#pragma once

#include <QWidget>

class QLabel;

class TipsWidget : public QWidget {
    Q_OBJECT

public:
    explicit TipsWidget(QWidget* parent = nullptr);

    void setTriangleInfo(int halfWidth, int height);
    // Sets the text and sizes the balloon around it; a text of 20 pixels or less puts the
    // arrow at the left shadow edge and makes later arrows 3 pixels.
    void setTips(QString& text);

    int triangleX() const { return m_triangleX; }
    int triangleHalfWidth() const { return m_triangleHalfWidth; }
    int triangleHeight() const { return m_triangleHeight; }
    int shadowMargin() const { return m_shadowMargin; }
    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_triangleX = 6;
    int m_triangleHalfWidth = 6;
    int m_triangleHeight = 6;
    int m_shadowMargin = 6;
    QLabel* m_label = nullptr;
};
