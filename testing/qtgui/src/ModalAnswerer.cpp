// Answers modal dialogs of widget tests from a timer.
#include "testing/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "testing/QtWaits.h"
#include "testing/Waits.h"

namespace kovrel_testing {

namespace {
// Counts the answerers that exist now: the constructor raises it, the destructor lowers it, and
// alive() reads it.
int g_alive = 0;
}  // namespace

int ModalAnswerer::alive()
{
    return g_alive;
}

// Joins the non-empty texts of all labels below the widget, at any depth, one per line. Both the
// step and the passing checks look for their text as a substring of this result, so a match in any
// label counts.
QString labelTexts(QWidget* widget)
{
    QStringList texts;
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    return texts.join("\n");
}

// The limit runs from construction and covers all steps together; no step starts it anew.
ModalAnswerer::ModalAnswerer(int timeLimitMs) : m_limit(scaled(std::chrono::milliseconds(timeLimitMs)))
{
    ++g_alive;
    m_timer = new QTimer(this);
    m_timer->setInterval(20);
    // A dialog's exec() blocks the test but runs its own event loop, and this timer fires in that
    // loop too, which is how poll() reaches the dialog.
    connect(m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer->start();
}

ModalAnswerer::~ModalAnswerer()
{
    --g_alive;
    // A dialog may outlive the answerer, so the filter is taken off those still alive; destroyed
    // ones read as null.
    for (const QPointer<QWidget>& handled : m_handled)
        if (handled)
            handled->removeEventFilter(this);
    m_timer->stop();
    if (!m_steps.empty())
        ADD_FAILURE() << m_steps.size() << " modal dialog step(s) never ran: " << stepsLeft().toStdString();
}

ModalAnswerer& ModalAnswerer::then(Action action, const char* className)
{
    m_steps.push_back(Step{std::move(action), className != nullptr ? QString(className) : QString(), {}, {}, {}});
    return *this;
}

ModalAnswerer& ModalAnswerer::named(const QString& what)
{
    if (!m_steps.empty())
        m_steps.back().named = what;
    return *this;
}

ModalAnswerer& ModalAnswerer::showing(const QString& text)
{
    if (!m_steps.empty())
        m_steps.back().text = text;
    return *this;
}

QString ModalAnswerer::nameOf(const Step& step)
{
    if (!step.named.isEmpty())
        return step.named;
    QString name = step.className.isEmpty() ? QString("a modal dialog") : step.className;
    if (!step.button.isEmpty())
        name += QString(" with a button \"%1\"").arg(step.button);
    if (!step.text.isEmpty())
        name += QString(" showing \"%1\"").arg(step.text);
    return name;
}

QString ModalAnswerer::stepsLeft() const
{
    QStringList names;
    for (const Step& step : m_steps)
        names << nameOf(step);
    return names.join(", then ");
}

::testing::AssertionResult ModalAnswerer::waitAnswered(const std::function<bool()>& settled, int limitMs)
{
    QString missed;
    const int dropsBefore = m_drops;
    // Ends the wait in two cases: no step is left, or the program has settled with no dialog open
    // and no action due. The second also returns true, with the steps noted in missed, so that the
    // wait fails at once instead of running to its limit.
    const auto answered = [&]() {
        if (m_steps.empty())
            return true;
        // An action taken by poll() but not yet started counts as activity, as does any open modal
        // widget not declared standing.
        const auto quiet = [this]() {
            QWidget* modal = QApplication::activeModalWidget();
            return !m_running && (modal == nullptr || m_standing.contains(QPointer<QWidget>(modal)));
        };
        if (!quiet() || !settled())
            return false;
        // What was posted before the program settled (a box handed over by a worker) comes first.
        deliverPendingEvents();
        // Asked again because the delivery may have run a whole dialog, its answer included, or
        // started new work. Only an empty step list ends the wait here; otherwise the next check
        // decides.
        if (m_steps.empty() || !quiet() || !settled())
            return m_steps.empty();
        missed = stepsLeft();
        m_steps.clear();
        return true;
    };
    const ::testing::AssertionResult waited =
        waitForQtState("the dialogs answered (waiting for " + stepsLeft().toStdString() + ")", answered, limitMs);
    if (!waited)
        return waited;
    // dropSteps() empties the list just as answering does, so only the changed drop count tells a
    // failure from success.
    if (m_drops != dropsBefore)
        return ::testing::AssertionFailure() << "modal answerer: " << m_dropped.toStdString();
    if (!missed.isEmpty())
        return ::testing::AssertionFailure()
            << "modal answerer: " << missed.toStdString() << " never came: the program settled without it";
    return ::testing::AssertionSuccess();
}

ModalAnswerer& ModalAnswerer::thenDone(int result, const char* className)
{
    return then(
        [result](QWidget* dialog) {
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->done(result);
            else
                dialog->close();
        },
        className);
}

ModalAnswerer& ModalAnswerer::thenClick(const QString& text, const char* className)
{
    then(
        [text](QWidget* dialog) {
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                // The text must match exactly. The first visible match is clicked and the loop
                // left at once, since the click may run nested dialogs or delete the buttons still
                // in the list.
                if (button->text() == text && button->isVisible()) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no visible button \"" << text.toStdString() << "\" in "
                          << dialog->metaObject()->className();
            // Without the button the dialog would stay open and its exec() would never return, so
            // it is rejected after the failure is noted.
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
        },
        className);
    // Serves nameOf() alone; the click itself uses the text captured above.
    m_steps.back().button = text;
    return *this;
}

ModalAnswerer& ModalAnswerer::standing(QWidget* window)
{
    m_standing << QPointer<QWidget>(window);
    return *this;
}

ModalAnswerer& ModalAnswerer::passing(const char* className, const QString& text)
{
    m_passing << qMakePair(QString(className), text);
    return *this;
}

bool ModalAnswerer::isPassing(QWidget* widget) const
{
    // Subclasses match as well, and the text may be a part: "QDialog" with "search" lets a QDialog
    // subclass showing "searching" pass. An empty text lets every dialog of the class pass.
    for (const auto& passing : m_passing) {
        if (widget->inherits(passing.first.toUtf8().constData()) && labelTexts(widget).contains(passing.second))
            return true;
    }
    return false;
}

bool ModalAnswerer::isHandled(QWidget* widget) const
{
    for (const QPointer<QWidget>& handled : m_handled)
        if (handled == widget)
            return true;
    return false;
}

void ModalAnswerer::poll()
{
    // Checked ahead of the early returns below, so the limit holds with no dialog open or an
    // action still due. With no steps left it has no effect.
    if (!m_steps.empty() && m_limit.passed()) {
        dropSteps(QString("time limit reached with %1 step(s) left").arg(m_steps.size()));
    }
    if (m_running)
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || m_standing.contains(QPointer<QWidget>(modal)) || isPassing(modal))
        return;
    const bool handled = isHandled(modal);
    if (m_steps.empty()) {
        // A dialog answered before may still be open, closing itself after a nested one.
        if (!handled)
            closeAll(QString("unexpected modal %1").arg(modal->metaObject()->className()));
        return;
    }
    if (!takes(m_steps.front(), modal, handled))
        return;

    // The step leaves the list before its action runs, so a dialog opened by that action meets the
    // next step.
    Action action = std::move(m_steps.front().action);
    m_steps.pop_front();
    if (!handled) {
        m_handled << QPointer<QWidget>(modal);
        // Once it hides, the same dialog run again counts as a new one.
        modal->installEventFilter(this);
    }
    m_answered << modal->metaObject()->className();
    m_texts << labelTexts(modal);
    // Run the action from the dialog's own loop, after this timer call has returned: an action
    // that opens a nested modal dialog then does not block the polling.
    QPointer<QWidget> target(modal);
    // Keeps a later poll from taking another step until this action starts. The guarded pointer
    // covers a dialog destroyed in between; its action is then skipped, though the step is already
    // used up.
    m_running = true;
    QTimer::singleShot(0, this, [this, target, action] {
        m_running = false;
        if (target)
            action(target);
    });
}

// A step without a class takes only a dialog not answered yet: after thenClick("next"), a plain
// thenDone(2) passes over the outer dialog still open and waits for the inner one. A step with a
// class may take the same open dialog again.
bool ModalAnswerer::takes(const Step& step, QWidget* modal, bool handled)
{
    if (step.className.isEmpty() ? handled : !modal->inherits(step.className.toUtf8().constData()))
        return false;
    if (step.text.isEmpty() || labelTexts(modal).contains(step.text))
        return true;
    // An answered dialog may still change its text or close, so the step goes on waiting.
    if (handled)
        return false;
    // Not the dialog waited for: the one waited for would come after it, if ever.
    dropSteps(QString("%1 was waited for, but another came").arg(nameOf(step)));
    return false;
}

// Clearing the list destroys the step that takes() holds by reference, so that step must not be
// used after this call; the reason is therefore built as a string of its own beforehand.
void ModalAnswerer::dropSteps(const QString& why)
{
    m_steps.clear();
    ++m_drops;
    m_dropped = why;
    closeAll(why);
}

bool ModalAnswerer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide) {
        // Runs backwards because removeAt() shifts the later entries; entries of destroyed dialogs
        // are swept out too.
        for (int i = m_handled.size() - 1; i >= 0; --i) {
            if (m_handled[i] == watched || m_handled[i].isNull())
                m_handled.removeAt(i);
        }
        watched->removeEventFilter(this);
    }
    return QObject::eventFilter(watched, event);
}

void ModalAnswerer::closeAll(const QString& why)
{
    // Each dialog closed, by its class and texts (a message box's text).
    QStringList closed;
    // Close from the innermost outwards; each reject ends one exec().
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            break;
        closed << QString("%1 \"%2\"").arg(modal->metaObject()->className(), labelTexts(modal));
        if (auto* d = qobject_cast<QDialog*>(modal))
            d->reject();
        else
            modal->close();
        // Still the active one, so it refused to close, and trying again would only repeat that.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    ADD_FAILURE() << "modal answerer: " << why.toStdString() << "; closed: " << closed.join(", ").toStdString();
}

}  // namespace kovrel_testing
