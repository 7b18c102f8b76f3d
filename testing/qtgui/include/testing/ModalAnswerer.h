// Answers the modal dialogs that a Qt widget test opens, from a timer, so that no exec() can hang.
#pragma once

#include <QObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>

#include "testing/Waits.h"

class QTimer;

namespace kovrel_testing {

// Steps run in order, each on the next modal widget that becomes active. A step that names a
// class waits for an active modal widget of that class; a step without one takes an active
// modal widget that no earlier step handled, or one that has hidden since (the same dialog run
// again counts as another). A dialog that a step handled may stay active without a step of its
// own, for instance while it closes itself after a nested dialog. Each step's action runs from the
// event loop of that dialog's exec(), after the polling timer has returned.
//
// When the steps are not all done within the time limit (scaled as every wait of a test is, see
// testing/Waits.h), or a modal widget appears that no
// step expects, the answerer closes every modal widget it finds (rejecting it) and records a
// test failure, so the test goes on instead of hanging. The destructor records a failure for
// steps that never ran. A test that waits for its dialogs does so with waitAnswered, which fails at
// once, naming the dialog, when that dialog can no longer come.
class ModalAnswerer : public QObject {
public:
    using Action = std::function<void(QWidget* dialog)>;

    explicit ModalAnswerer(int timeLimitMs = 10000);
    ~ModalAnswerer() override;

    // Adds a step; returns *this for chaining.
    ModalAnswerer& then(Action action, const char* className = nullptr);
    // Ends the dialog with QDialog::done(result).
    ModalAnswerer& thenDone(int result, const char* className = nullptr);
    // Clicks the dialog's push button whose text is `text`.
    ModalAnswerer& thenClick(const QString& text, const char* className = nullptr);
    // Names the step added last in failure messages ("the question before files are replaced"); a step is
    // otherwise named by its class (and, for thenClick, its button; with showing, its text).
    ModalAnswerer& named(const QString& what);
    // The step added last takes only a dialog whose label texts contain text. A dialog of its class that
    // shows other texts while that step is next is not the one waited for: the answerer closes it and
    // records a failure at once, naming both.
    ModalAnswerer& showing(const QString& text);

    // Serves events until every step has run. A step whose dialog can no longer come fails at once,
    // named, instead of holding the test until the time limit: settled() holds (the program has no
    // work under way that could open a dialog) once the events posted meanwhile have been delivered,
    // while no dialog but a standing one is up. The steps left are dropped then. Fails too when the
    // limit (scaled) is reached, or when the answerer dropped the steps meanwhile (its own time limit,
    // a dialog showing other texts).
    ::testing::AssertionResult waitAnswered(const std::function<bool()>& settled, int limitMs = kDefaultWaitMs);

    // A modal window that stays open through the test (an application-modal main window) is
    // neither answered nor taken for an unexpected dialog.
    ModalAnswerer& standing(QWidget* window);

    // A dialog of this class whose label texts contain `text` ends itself (a progress box that
    // closes when its work is done): it is left alone, neither answered by a step nor taken for
    // an unexpected dialog, whether it is seen at all or ends before a poll finds it.
    ModalAnswerer& passing(const char* className, const QString& text);

    // Steps not yet run.
    int pending() const { return static_cast<int>(m_steps.size()); }
    // Answerers that live now: a program's guard against unanswered dialogs leaves the dialogs to them meanwhile.
    static int alive();
    // Class names of the dialogs answered so far, in order.
    const QStringList& answered() const { return m_answered; }
    // The texts of every label of each answered dialog, joined by "\n", in order.
    const QStringList& answeredTexts() const { return m_texts; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Step {
        Action action;
        QString className;
        QString button;  // the button thenClick clicks (empty for other steps)
        QString text;    // a label text its dialog shows (empty: any)
        QString named;   // the name named() gave it (empty: none)
    };

    void poll();
    // Whether the dialog is taken by the next step; a dialog of its class that shows other texts fails the test.
    bool takes(const Step& step, QWidget* modal, bool handled);
    // How failure messages name a step.
    static QString nameOf(const Step& step);
    // The names of the steps left, in order.
    QString stepsLeft() const;
    void closeAll(const QString& why);
    // Drops the steps left and closes every dialog, failing the test with why.
    void dropSteps(const QString& why);

    std::deque<Step> m_steps;
    int m_drops = 0;     // how often the steps were dropped
    QString m_dropped;  // why they were, the last time
    QTimer* m_timer = nullptr;
    RunnableLimit m_limit;
    bool isHandled(QWidget* widget) const;
    bool isPassing(QWidget* widget) const;

    QList<QPointer<QWidget>> m_standing;
    // Class name and text of the dialogs that pass by on their own.
    QList<QPair<QString, QString>> m_passing;
    // Dialogs handled by a step and not hidden since.
    QList<QPointer<QWidget>> m_handled;
    QStringList m_answered;
    QStringList m_texts;
    bool m_running = false;
};

// Every QLabel text inside a widget, in creation order, joined by "\n".
QString labelTexts(QWidget* widget);

}  // namespace kovrel_testing
