// The drop-down of the scanner application and the launcher (their device choosers, settings and save
// dialogs): a button showing the current text over a frameless pop-up list. One class under the name both
// programs give it.
#pragma once

#include <QPersistentModelIndex>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QFrame;
class QListView;
class QModelIndex;
class QPushButton;
class QStandardItem;
class QStandardItemModel;

// Items are rows of a QStandardItemModel (display text, optional data under Qt::UserRole);
// the current item is the list view's current index. currentIndexChanged is announced only
// for an index that differs from the last announced one.
class Combobox : public QWidget {
    Q_OBJECT

public:
    explicit Combobox(QWidget* parent = nullptr);
    ~Combobox() override;

    void removeItem(int i);
    void clear();
    QString itemText(int i) const;
    void setItemText(int i, QString const& text);
    int findData(QVariant const& value, int role = Qt::UserRole,
                 Qt::MatchFlags flags = Qt::MatchCaseSensitive) const;
    QVariant currentData() const;
    int currentIndex() const;
    int count() const;
    // The button's text, which may differ from the current row's text.
    QString currentText() const;

    void setBtnStyleSheet(QString const& style);
    void setLvStyleSheet(QString const& style);
    QFrame* frame() const { return m_popup; }
    QPushButton* button() const { return m_button; }
    QListView* listview() const { return m_listView; }
    QStandardItemModel* model() const { return m_model; }
    void clearSelection();

    void showPopup();
    void hidePopup();

public slots:
    virtual void addItem(QString const& text);
    virtual void addItem(QString const& text, QVariant const& data);
    virtual void addItems(QStringList const& texts);
    virtual void setCurrentIndex(int i);
    virtual void btnClicked();
    virtual void itemClick(QModelIndex const& index);
    virtual void itemChanged(QStandardItem* item);
    virtual void adjustPostion();
    virtual void adjustSize();

signals:
    void currentIndexChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Appends one row; the first row of an empty list becomes current without a signal.
    void appendRow(QStandardItem* item, bool selectFirst);
    // Height of the pop-up for the current rows: five rows at most, 100 pixels when empty.
    int popupHeight() const;

    QFrame* m_popup = nullptr;
    QPushButton* m_button = nullptr;
    QListView* m_listView = nullptr;
    QStandardItemModel* m_model = nullptr;
    int m_popupGap = 1;
    int m_lastIndex = -1;

private:
    void initUI();
    void initConnect();

    // The item that was current when the pop-up opened; a pop-up closed without a
    // choice makes it current again, so hovering alone changes no value.
    QPersistentModelIndex m_shownIndex;
    bool m_choosing = false;
};
