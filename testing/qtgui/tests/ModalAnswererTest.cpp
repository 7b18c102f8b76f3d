// The modal dialog answerer: steps in order, nested dialogs, and no hang on the unexpected.
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "testing/ModalAnswerer.h"

namespace {

// A modal dialog with a text and one button "next" that can open a nested dialog.
class StepDialog : public QDialog {
public:
    explicit StepDialog(const QString& text, QWidget* parent = nullptr)
        : QDialog(parent)
    {
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(text));
        button = new QPushButton("next");
        layout->addWidget(button);
    }
    QPushButton* button = nullptr;
};

TEST(ModalAnswerer, StepsRunInOrderOnNestedDialogs)
{
    StepDialog outer("outer");
    int nestedResult = -1;
    QObject::connect(outer.button, &QPushButton::clicked, [&] {
        StepDialog inner("inner", &outer);
        nestedResult = inner.exec();
        outer.done(3);
    });
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick("next").thenDone(2);
    EXPECT_EQ(outer.exec(), 3);
    EXPECT_EQ(nestedResult, 2);
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_EQ(answerer.answeredTexts(), (QStringList{"outer", "inner"}));
}

TEST(ModalAnswerer, SameDialogRunAgainIsANewDialog)
{
    StepDialog dialog("again");
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenDone(1).thenDone(4);
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(dialog.exec(), 4);
    EXPECT_EQ(answerer.pending(), 0);
}

TEST(ModalAnswerer, UnexpectedDialogIsClosedAndReported)
{
    StepDialog dialog("nobody expects me");
    int result = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            kovrel_testing::ModalAnswerer guard;
            result = dialog.exec();
        },
        "unexpected modal");
    EXPECT_EQ(result, 0);
}

TEST(ModalAnswerer, StepsLeftAtTheTimeLimitCloseTheDialog)
{
    StepDialog dialog("waiting");
    int result = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            kovrel_testing::ModalAnswerer answerer(300);
            answerer.thenDone(1, "NoSuchClass");
            result = dialog.exec();
        },
        "time limit");
    EXPECT_EQ(result, 0);
}

TEST(ModalAnswerer, StepsThatNeverRanAreReported)
{
    EXPECT_NONFATAL_FAILURE(
        {
            kovrel_testing::ModalAnswerer answerer;
            answerer.thenDone(1);
        },
        "never ran");
}

// A dialog that closes itself, at once or after some polls, is left alone whether it is seen or
// not; the next dialog still goes to the next step, and the same class with another text does not pass.
TEST(ModalAnswerer, PassingDialogsAreLeftAloneSeenOrNot)
{
    for (const int lifeMs : {0, 200}) {
        StepDialog progress("searching");
        StepDialog found("found");
        QObject::connect(progress.button, &QPushButton::clicked, [&] { found.exec(); });
        QTimer::singleShot(lifeMs, &progress, [&] {
            progress.button->click();
            progress.done(7);
        });
        kovrel_testing::ModalAnswerer answerer;
        answerer.passing("QDialog", "search").thenDone(1);
        EXPECT_EQ(progress.exec(), 7) << lifeMs;
        EXPECT_EQ(found.result(), 1) << lifeMs;
        EXPECT_EQ(answerer.pending(), 0) << lifeMs;
        EXPECT_EQ(answerer.answeredTexts(), QStringList{"found"}) << lifeMs;
    }
    StepDialog other("other text");
    EXPECT_NONFATAL_FAILURE(
        {
            kovrel_testing::ModalAnswerer guard;
            guard.passing("QDialog", "search");
            other.exec();
        },
        "unexpected modal");
}

// A dialog waited for that can no longer come (the work that would open it has ended) fails the wait at once,
// naming it; one that comes late, from an event posted before the work ended, is answered.
TEST(ModalAnswerer, ADialogThatCanNoLongerComeFailsTheWaitAtOnceByName)
{
    bool working = true;
    StepDialog late("late");
    QTimer::singleShot(0, &late, [&] { late.exec(); });
    working = false;
    kovrel_testing::ModalAnswerer answerer(600000);
    answerer.thenDone(1, "QDialog").named("the late dialog");
    EXPECT_TRUE(answerer.waitAnswered([&] { return !working; }));
    EXPECT_EQ(late.result(), 1);

    kovrel_testing::ModalAnswerer missed(600000);
    missed.thenDone(1, "QDialog").named("the question");
    const ::testing::AssertionResult waited = missed.waitAnswered([&] { return !working; }, 20000);
    EXPECT_FALSE(waited);
    EXPECT_NE(std::string(waited.message()).find("the question never came"), std::string::npos) << waited.message();
    EXPECT_EQ(missed.pending(), 0);
}

// A step that waits for a dialog showing a text fails at once when a dialog of its class shows another.
TEST(ModalAnswerer, ADialogShowingAnotherTextThanTheOneWaitedForFailsAtOnce)
{
    StepDialog other("saved");
    int result = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            kovrel_testing::ModalAnswerer answerer(600000);
            answerer.thenDone(1, "QDialog").showing("replace").named("the question");
            result = other.exec();
        },
        "the question was waited for, but another came");
    EXPECT_EQ(result, 0);
}

// A wait for the dialogs fails when the answerer dropped its steps meanwhile (here for a dialog showing another
// text), as the answerer's own failure says, instead of taking the steps for answered.
TEST(ModalAnswerer, AWaitForDialogsWhoseStepsWereDroppedFails)
{
    StepDialog other("saved");
    ::testing::AssertionResult waited = ::testing::AssertionSuccess();
    EXPECT_NONFATAL_FAILURE(
        {
            kovrel_testing::ModalAnswerer answerer(600000);
            answerer.thenDone(1, "QDialog").showing("replace").named("the question");
            QTimer::singleShot(0, &other, [&] { other.exec(); });
            waited = answerer.waitAnswered([] { return true; });
        },
        "the question was waited for, but another came");
    EXPECT_FALSE(waited);
    EXPECT_NE(std::string(waited.message()).find("the question was waited for"), std::string::npos)
        << waited.message();
}

// Runs the event loop for a while, so that the answerer polls.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(ModalAnswerer, StandingModalWindowStaysWhileItsDialogIsAnswered)
{
    // An application-modal main window: after its dialog is answered it is the active modal widget.
    for (const bool declared : {true, false}) {
        QWidget window;
        window.setWindowModality(Qt::ApplicationModal);
        window.show();
        StepDialog dialog("over the window", &window);
        const auto run = [&] {
            kovrel_testing::ModalAnswerer answerer;
            if (declared)
                answerer.standing(&window);
            answerer.thenDone(5, "QDialog");
            EXPECT_EQ(dialog.exec(), 5);
            spin(200);
            EXPECT_EQ(answerer.pending(), 0);
        };
        if (declared)
            run();
        else
            EXPECT_NONFATAL_FAILURE(run(), "unexpected modal QWidget");
        EXPECT_EQ(window.isVisible(), declared);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
