// The dialog in which new queues get other names, and its checked line edits.
#pragma once

#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <map>

#include "widgets/FramelessDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// One line edit per name; reports whether any name is invalid or clashes.
class CustomLineEditView : public QWidget {
    Q_OBJECT
public:
    explicit CustomLineEditView(QWidget* parent = nullptr);
    ~CustomLineEditView() override;

    void setStringList(const QStringList& list);
    // Names (any letter case) that other destinations already have; a name
    // equal to one of them clashes.
    void setTakenNames(const QSet<QString>& lowered) { m_taken = lowered; }
    std::map<int, QString> getTexts() const;
    const QList<QLineEdit*>& lineEdits() const { return m_edits; }
    bool invalid() const { return m_invalid; }

public slots:
    void checkLineEditContents();

signals:
    void anyLineEditInvalid(bool invalid);

private:
    QVBoxLayout* m_layout;
    QList<QLineEdit*> m_edits;
    bool m_invalid = false;
    QSet<QString> m_taken;
};

// Whether a queue name may be used: 1 to 64 of the characters a-z, A-Z, 0-9, "_", "-", ".".
bool isValidQueueName(const QString& name);
// The names of all CUPS destinations, lowered (CUPS compares names without letter case).
QSet<QString> loweredDestinationNames();

// A flat frameless dialog (widgets/FramelessDialog.h): dragged with the left button, never closed by a key.
class RenamePrinterDialog : public kovrel::widgets::FramelessDialog {
    Q_OBJECT
public:
    explicit RenamePrinterDialog(QWidget* parent = nullptr);
    ~RenamePrinterDialog() override;

    CustomLineEditView* view() const { return m_view; }
    QPushButton* acceptButton() const { return m_accept; }
    QPushButton* rejectButton() const { return m_reject; }
    QLabel* tipsLabel() const { return m_tips; }

public slots:
    void updateCustomView(QStringList list);

signals:
    void sendNewMapSignal(std::map<int, QString> map);
    void sendHideLayerDialogSignal();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void on_rejectPushBtn_clicked();
    void on_acceptPushBtn_clicked();
    void updatePushBtnState(bool flag);

private:
    CustomLineEditView* m_view;
    QLabel* m_title;
    QLabel* m_tips;
    QScrollArea* m_scroll;
    QPushButton* m_reject;
    QPushButton* m_accept;
};
