// A titled drop-down panel: a caption above a Combobox.
#pragma once

#include <QVariant>
#include <QWidget>

class Combobox;
class QLabel;
class QVBoxLayout;

class CustomComboBox : public QWidget {
    Q_OBJECT

public:
    explicit CustomComboBox(QWidget* parent = nullptr);

    void setTitle(QString title);
    void addItem(QString const& text, QVariant const& data);
    void clear();
    QString itemText(int i) const;
    QVariant currentData() const;
    QString currentText() const;
    int currentIndex() const;
    void removeItem(int i);
    void setItemText(int i, QString const& text);
    int count() const;
    // Exact, case-sensitive match of the item data.
    int findData(QVariant const& value) const;
    // Sets the inner drop-down's index, then announces i once more in every case: a new
    // index reaches listeners twice, an unchanged one once.
    void setCurrentIndex(int i);

    Combobox* comboBox() const { return m_comboBox; }

signals:
    void curIndexChanged(int index);

private:
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_label = nullptr;
    Combobox* m_comboBox = nullptr;
};
