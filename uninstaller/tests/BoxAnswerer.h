// Answers the uninstaller's modal message boxes from a timer, keeping their texts, so that no test waits on a box.
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>

#include "MessageBox.h"
#include "testing/QtWaits.h"

class BoxAnswerer : public QObject {
public:
    // `before` runs once per box while it is open, before it is confirmed.
    explicit BoxAnswerer(std::function<void(MessageBox*)> before = {})
        : m_before(std::move(before))
    {
        connect(&m_timer, &QTimer::timeout, this, [this]() { answer(); });
        m_timer.start(20);
    }

    const QStringList& texts() const { return m_texts; }

private:
    void answer()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<MessageBox*>(widget);
            if (box == nullptr || !box->isVisible() || m_seen.contains(QPointer<QObject>(box)))
                continue;
            m_seen.append(QPointer<QObject>(box));
            m_texts.append(box->text());
            if (m_before)
                m_before(box);
            box->findChild<QPushButton*>("btn_confirm")->click();
        }
    }

    std::function<void(MessageBox*)> m_before;
    QTimer m_timer;
    QStringList m_texts;
    QList<QPointer<QObject>> m_seen;  // a deleted box reads as null, never as a new box at its address
};

// Runs the event loop until pred holds, at most timeoutMs (scaled, testing/QtWaits.h); a failure names `what`, the
// state waited for.
inline ::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& pred,
                                            int timeoutMs = 30000)
{
    return kovrel_testing::waitForQtState(what, pred, timeoutMs);
}
