// The page-order chooser: a titled drop-down of kovrel::OriDocSeq values with a picture of the order.
#pragma once

#include <QVariant>
#include <QWidget>

class CustomComboBox;
class QLabel;

class OrientWidget : public QWidget {
    Q_OBJECT

public:
    explicit OrientWidget(QWidget* parent = nullptr);

    void addItem(QString const& text, QVariant const& data);
    void clear();
    QVariant currentData() const;
    QString currentText() const;
    int currentIndex() const;
    void removeItem(int i);
    void setItemText(int i, QString const& text);
    int findData(QVariant const& value) const;
    void setCurrentIndex(int i);

    QLabel* picture() const { return m_picture; }

signals:
    void curIndexChanged(int index);

private slots:
    void curIndexChangedSlot(int index);

private:
    // Shows the picture of the current item's page order.
    void updatePicture();

    CustomComboBox* m_comboBox = nullptr;
    QLabel* m_picture = nullptr;
};
