// Answers the modal windows a test opens, from a timer, and keeps what they said.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace scansvr_test {

// While it lives, every modal window that comes up is recorded (a message
// box's text, else the window's object name) and handed to the action,
// which must close it; by default a message box's button with the text
// pressText is clicked, any other dialog is rejected.
class ModalAnswer {
public:
    using Action = std::function<void(QWidget*)>;

    explicit ModalAnswer(Action action = {})
        : m_action(std::move(action))
    {
        ++aliveCount();
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { poll(); });
        m_timer.start();
    }

    ~ModalAnswer() { --aliveCount(); }
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // Answers that live now: the guard of ensureApp (TestSupport.h) leaves the boxes to them meanwhile.
    static int alive() { return aliveCount(); }

    QStringList texts;      // message box texts or dialog object names, in order
    QStringList titles;     // their window titles
    QList<int> icons;       // message box icons (QMessageBox::Icon), -1 for other dialogs
    QStringList buttons;    // the button texts of each message box, joined by "|"
    QString pressText;      // the button a message box gets by default (empty: escape)

private:
    static int& aliveCount()
    {
        static int count = 0;
        return count;
    }

    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_last.data())
            return;
        m_last = modal;
        QMessageBox* box = qobject_cast<QMessageBox*>(modal);
        texts << (box != nullptr ? box->text() : modal->objectName());
        titles << modal->windowTitle();
        icons << (box != nullptr ? static_cast<int>(box->icon()) : -1);
        QStringList names;
        if (box != nullptr) {
            for (QAbstractButton* b : box->buttons())
                names << b->text();
        }
        buttons << names.join('|');
        if (m_action) {
            m_action(modal);
        } else if (box != nullptr) {
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == pressText)
                    chosen = b;
            }
            if (chosen != nullptr)
                chosen->click();
            else
                box->reject();
        } else if (QDialog* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    }

    Action m_action;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

// Closes the message boxes that come up, keeping their texts and how many times each told its text (a box counts
// the repeats raised while it is up: "共 N 次"); other modal windows (a listing's progress window) go by themselves.
class MessageBoxTexts {
public:
    MessageBoxTexts()
        : m_answer([this](QWidget* modal) {
            if (QMessageBox* box = qobject_cast<QMessageBox*>(modal)) {
                texts << box->text();
                const QRegularExpressionMatch repeats =
                    QRegularExpression(QStringLiteral("^共 (\\d+) 次$")).match(box->informativeText());
                times << (repeats.hasMatch() ? repeats.captured(1).toInt() : 1);
                box->done(0);
            }
        })
    {
    }
    QStringList texts;
    QList<int> times;  // of each box in texts

    // The boxes raised with text, repeats counted.
    int raised(const QString& text) const
    {
        int n = 0;
        for (int i = 0; i < texts.size(); ++i)
            n += texts[i] == text ? times[i] : 0;
        return n;
    }

private:
    ModalAnswer m_answer;
};

}  // namespace scansvr_test
