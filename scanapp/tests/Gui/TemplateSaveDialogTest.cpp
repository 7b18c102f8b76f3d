// The template name dialog: name check, append, overwrite after a question, the limit of 15 templates.
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "Ability/Ability_Velmar.h"
#include "Gui/CustomWidget/TemplateSaveDialog.h"
#include "GuiTestUtil.h"
#include "testing/ModalAnswerer.h"

namespace {

// Runs the template name dialog through its real exec() loop and checks its result, its signals
// and the message it raises. A test first loads names with setTemplateName(), from a profile or a
// plain list; run() then queues the typing and the answers before exec() blocks. The result tells
// the outcomes apart: 1 for a name taken, 0 for a declined overwrite, and 5 when the dialog stayed
// open until the test closed it. The dialog reports through its two signals, so the spies show
// what would be stored.
const char* const LimitText = "模板最多只能存放15个！";
const char* const PredefinedText = "* 与预定义模板名称重复，预定义模板不可覆盖，请重新命名。";
const char* const OverwriteText = "名称已经存在，您是否需要覆盖当前模板";

// The default profile (five predefined templates) with `users` user templates "user 1", "user 2", ...
std::shared_ptr<kovrel::BaseAbility> profile(int users, int current = 0)
{
    auto ability = std::make_shared<kovrel::Ability_Velmar>("RV470LQN", current);
    for (int i = 1; i <= users; ++i) {
        kovrel::ScanTemplate tpl;
        tpl.name = QString("user %1").arg(i);
        tpl.role = kovrel::ScanTemplate::Role::User;
        ability->appendTemplate(tpl);
    }
    // Set after the appends, since a user template's index exists only then: the predefined ones
    // take 0 to 4, so profile(1, 5) points at "user 1".
    ability->m_templateIndex = current;
    return ability;
}

// The spies are declared after the dialog because they connect to it on construction. GoogleTest
// makes a new fixture for each test, so the counts start at 0.
struct TemplateDialogFixture : ::testing::Test {
    TemplateSaveDialog dialog{QString::fromUtf8("保存模板名称")};
    QSignalSpy appended{&dialog, &TemplateSaveDialog::appendTemplateSign};
    QSignalSpy overwritten{&dialog, &TemplateSaveDialog::corverTemplateSign};

    // Runs the dialog: types `name`, confirms, then answers the message (if any) with
    // `answer` and, when the dialog stays open, closes it. Returns exec()'s result.
    int run(const QString& name, int answer, kovrel_testing::ModalAnswerer& answerer, bool staysOpen)
    {
        // Queued up front, as exec() does not return until the dialog closes and nothing after it
        // could type.
        answerer.then(
            [this, name](QWidget*) {
                dialog.nameEdit()->setText(name);
                QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
            },
            "TemplateSaveDialog");
        // 0 is a real answer (decline), so a negative number stands for "no message expected".
        if (answer >= 0)
            answerer.thenDone(answer, "MessageBox");
        // 5 differs from the dialog's own results 0 and 1, so getting it back proves that the
        // confirmation did not close the dialog.
        if (staysOpen)
            answerer.thenDone(5, "TemplateSaveDialog");
        return dialog.exec();
    }
};

TEST_F(TemplateDialogFixture, ProposesTheCurrentTemplateName)
{
    auto ability = profile(1, 5);
    dialog.setTemplateName(ability);
    EXPECT_EQ(dialog.nameEdit()->text(), "user 1");
    EXPECT_TRUE(dialog.confirmEnabled());
    EXPECT_EQ(dialog.frameSize(), QSize(426, 188));
}

TEST_F(TemplateDialogFixture, NameCheckWhileTyping)
{
    dialog.setTemplateName(profile(0));
    struct Case {
        QString text;
        bool tip;
        bool confirm;
    };
    const Case cases[] = {
        {"a/b", true, false},
        {"ab", false, true},
        {"   ", false, false},
        {"", false, false},
        {"a b", false, true},
        {QString::fromUtf8("a。b"), true, false},
        {QString::fromUtf8("a“b"), true, false},
        {"a.b", true, false},
        {"a!b", true, false},
    };
    for (const Case& c : cases) {
        dialog.nameEdit()->setText(c.text);
        // isHidden() rather than isVisible(): the dialog is not shown here, and a child of a
        // hidden window is never visible. A shown tip makes the dialog 34 pixels taller, 222
        // instead of 188.
        EXPECT_EQ(!dialog.tipLabel()->isHidden(), c.tip) << c.text.toStdString();
        EXPECT_EQ(dialog.confirmEnabled(), c.confirm) << c.text.toStdString();
        EXPECT_EQ(dialog.frameSize(), c.tip ? QSize(426, 222) : QSize(426, 188)) << c.text.toStdString();
    }
    EXPECT_EQ(dialog.nameEdit()->maxLength(), 30);
    dialog.nameEdit()->setText(QString(31, 'x'));
    EXPECT_EQ(dialog.nameEdit()->text().size(), 30);
}

TEST_F(TemplateDialogFixture, AppendsATrimmedNewName)
{
    dialog.setTemplateName(profile(0));
    kovrel_testing::ModalAnswerer answerer;
    EXPECT_EQ(run(" ab ", -1, answerer, false), 1);
    ASSERT_EQ(appended.count(), 1);
    EXPECT_EQ(appended.at(0).at(0).toString(), "ab");
    EXPECT_EQ(overwritten.count(), 0);
    EXPECT_EQ(dialog.getCorverIndex(), 5);  // the walk ended at the list's size
}

TEST_F(TemplateDialogFixture, BlankNameDoesNothingBelowTheLimit)
{
    dialog.setTemplateName(profile(0));
    kovrel_testing::ModalAnswerer answerer;
    // A blank name is refused quietly: no message is queued, and the dialog remains open.
    EXPECT_EQ(run("   ", -1, answerer, true), 5);
    EXPECT_EQ(appended.count(), 0);
}

TEST_F(TemplateDialogFixture, PredefinedNameIsRefused)
{
    dialog.setTemplateName(profile(0));
    const QString predefined = dialog.nameEdit()->text();
    ASSERT_FALSE(predefined.isEmpty());
    kovrel_testing::ModalAnswerer answerer;
    EXPECT_EQ(run(predefined, 1, answerer, true), 5);
    // Entry 0 belongs to the typing step in the dialog, entry 1 to the message that followed.
    EXPECT_TRUE(answerer.answeredTexts().at(1).contains(QString::fromUtf8(PredefinedText)));
    EXPECT_EQ(appended.count() + overwritten.count(), 0);
}

TEST_F(TemplateDialogFixture, UserTemplateIsOverwrittenAfterConfirmation)
{
    dialog.setTemplateName(profile(2));
    kovrel_testing::ModalAnswerer answerer;
    EXPECT_EQ(run("user 2", 1, answerer, false), 1);
    EXPECT_TRUE(answerer.answeredTexts().at(1).contains(QString::fromUtf8(OverwriteText)));
    ASSERT_EQ(overwritten.count(), 1);
    // The index counts the whole list: five predefined templates at 0 to 4, "user 1" at 5, "user
    // 2" at 6.
    EXPECT_EQ(overwritten.at(0).at(0).toInt(), 6);
    EXPECT_EQ(overwritten.at(0).at(1).toString(), "user 2");
    EXPECT_EQ(dialog.getCorverIndex(), 6);
}

TEST_F(TemplateDialogFixture, DecliningTheOverwriteClosesTheDialog)
{
    dialog.setTemplateName(profile(2));
    kovrel_testing::ModalAnswerer answerer;
    // Declining ends the dialog with 0 instead of going back to the name field, so no closing step
    // is queued.
    EXPECT_EQ(run("user 1", 0, answerer, false), 0);
    EXPECT_EQ(appended.count() + overwritten.count(), 0);
}

TEST_F(TemplateDialogFixture, FifteenthTemplateIsTakenButNotASixteenth)
{
    // Five predefined and nine user templates: a new one is the fifteenth.
    dialog.setTemplateName(profile(9));
    {
        kovrel_testing::ModalAnswerer answerer;
        EXPECT_EQ(run("fifteenth", -1, answerer, false), 1);
        EXPECT_EQ(appended.count(), 1);
    }

    // At fifteen every confirmation meets the limit: a new name and a user template's name.
    dialog.setTemplateName(profile(10));
    // "user 3" exists, and overwriting it would not lengthen the list; that it still gets the
    // limit message shows that the limit is checked before the name.
    for (const char* name : {"sixteenth", "user 3"}) {
        kovrel_testing::ModalAnswerer answerer;
        EXPECT_EQ(run(name, 1, answerer, true), 5) << name;
        EXPECT_TRUE(answerer.answeredTexts().at(1).contains(QString::fromUtf8(LimitText))) << name;
    }
    // The one append is from the fifteenth template above; the spies count across both halves.
    EXPECT_EQ(appended.count(), 1);
    EXPECT_EQ(overwritten.count(), 0);
}

TEST_F(TemplateDialogFixture, ListedNameEndingInABlankIsNotTheTrimmedEntry)
{
    QString proposed("keep");
    dialog.setTemplateName(proposed, QStringList{"plain", "spaced "});
    EXPECT_EQ(dialog.nameEdit()->text(), "keep");
    kovrel_testing::ModalAnswerer answerer;
    // The typed text is trimmed to "spaced" but the list entry keeps its blank, so the two differ
    // and the name is appended without a question.
    EXPECT_EQ(run("spaced ", -1, answerer, false), 1);
    ASSERT_EQ(appended.count(), 1);
    EXPECT_EQ(appended.at(0).at(0).toString(), "spaced");
}

TEST_F(TemplateDialogFixture, ExistingNameWithoutAProfileOverwritesNothing)
{
    QString proposed("plain");
    dialog.setTemplateName(proposed, QStringList{"plain"});
    kovrel_testing::ModalAnswerer answerer;
    // The name matches, but a plain list brings no profile to overwrite in: no question, no
    // signal, and the dialog stays open.
    EXPECT_EQ(run("plain", -1, answerer, true), 5);
    EXPECT_EQ(appended.count() + overwritten.count(), 0);
}

TEST_F(TemplateDialogFixture, TabKeepsTheFocusInTheField)
{
    dialog.setTemplateName(QStringList{"a"});
    EXPECT_FALSE(dialog.confirmEnabled());
    ASSERT_TRUE(guitest::showAndWait(&dialog));
    // Only a widget in the active window can hold the keyboard focus, so this must come before
    // setFocus().
    QApplication::setActiveWindow(&dialog);
    dialog.nameEdit()->setFocus();
    ASSERT_TRUE(guitest::waitFor("the name field focused", [&] { return dialog.nameEdit()->hasFocus(); }));
    QTest::keyClick(dialog.nameEdit(), Qt::Key_Tab);
    EXPECT_TRUE(dialog.nameEdit()->hasFocus());
    dialog.hide();
}

}  // namespace
