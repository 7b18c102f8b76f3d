// The settings panel's templates (choose, save as, overwrite, delete, restore defaults) and its
// scan and OK buttons with the temporary copy.
#include <QCheckBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Ability/BaseAbility.h"
#include "Gui/CustomWidget/TemplateSaveDialog.h"
#include "PanelUtil.h"

using namespace paneltest;
using namespace kovrel;

namespace {

// Drives the template controls of a shown settings panel by clicks and checks that the profile's
// template list and index, the drop-down entry and the emitted change signal agree afterwards.
// Answers to modal dialogs are queued on a ModalAnswerer before the click that opens them, and
// pending() being 0 afterwards shows that they were all used. A test usually starts with one edit
// from changeSomething(), so the shown settings differ from the stored template. The profile opens
// with five templates, 0 to 4, which is why a newly saved one is expected at index 5.
const char* const Confirm = "确定";
const char* const Cancel = "取消";

struct TemplatesFixture : PanelFixture {
    // Checks the crop box on the page sub-page: the shown template differs from the stored one.
    void changeSomething()
    {
        // The crop box lies on this sub-page, which has to be showing before a mouse click can
        // reach it.
        openPageOptions();
        click(ui->autoCropBox);
        // The click toggles, so a second call in one test would uncheck the box and fail here. A
        // fatal failure ends only this helper; the calling test runs on.
        ASSERT_TRUE(panel.isTempChanged());
    }
    // Saves the settings as `name` through the name dialog; further answers follow in `answerer`.
    void nameIt(kovrel_testing::ModalAnswerer& answerer, const QString& name)
    {
        // The name is captured by value because the handler runs later, when the dialog opens and
        // nameIt() has long returned.
        answerer.then(
            [name](QWidget* dialog) {
                auto* names = static_cast<TemplateSaveDialog*>(dialog);
                names->nameEdit()->setText(name);
                QTest::mouseClick(buttonWithText(dialog, QString::fromUtf8(Confirm)), Qt::LeftButton);
            },
            "TemplateSaveDialog");
    }
    QStringList entries() const
    {
        QStringList texts;
        for (int i = 0; i < ui->scanTempBox->count(); ++i)
            texts << ui->scanTempBox->itemText(i);
        return texts;
    }
};

TEST_F(TemplatesFixture, SaveAsAppendsAndSelects)
{
    changeSomething();
    kovrel_testing::ModalAnswerer answerer;
    nameIt(answerer, "mine");
    click(ui->saveTempBtn);
    EXPECT_EQ(answerer.pending(), 0);

    ASSERT_EQ(panel.ability()->getTemplates().size(), 6);
    const ScanTemplate& saved = panel.ability()->getTemplate(5);
    EXPECT_EQ(saved.name, "mine");
    EXPECT_EQ(saved.role, ScanTemplate::Role::User);
    EXPECT_TRUE(saved.params.imgProc.autoCut);
    EXPECT_EQ(panel.ability()->m_templateIndex, 5);
    EXPECT_EQ(ui->scanTempBox->currentIndex(), 5);
    EXPECT_EQ(entryText(), "mine");
    EXPECT_FALSE(panel.isTempChanged());
    EXPECT_TRUE(ui->delTempBtn->isEnabled());
    // Exactly one signal: appending also selects the new entry, but no separate Selected change
    // may follow.
    ASSERT_EQ(templates.count(), 1);
    EXPECT_EQ(lastTemplateChange(), std::make_pair(5, TempModType::Appended));
}

TEST_F(TemplatesFixture, DeleteReportsTheDeletedIndex)
{
    changeSomething();
    {
        // The inner scope destroys this answerer before the next one is made, so the two never
        // wait for dialogs at the same time.
        kovrel_testing::ModalAnswerer answerer;
        nameIt(answerer, "mine");
        click(ui->saveTempBtn);
    }
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8(Confirm), "MessageBox");
    click(ui->delTempBtn);
    EXPECT_EQ(answerer.pending(), 0);
    // value(0) yields an empty string when no dialog was answered, so a missing question fails the
    // check instead of reading past the end of the list.
    EXPECT_NE(answerer.answeredTexts().value(0).indexOf(QString::fromUtf8("您确定要删除当前自定义模板吗？")), -1);

    EXPECT_EQ(panel.ability()->getTemplates().size(), 5);
    EXPECT_EQ(panel.manager()->model()->rowCount(), 5);
    // The signal names index 5, the place the template had, although the list now ends at 4. A
    // receiver can't look the index up in the shortened list.
    EXPECT_EQ(lastTemplateChange(), std::make_pair(5, TempModType::Removed));
    EXPECT_EQ(ui->scanTempBox->count(), 5);
    // The deleted entry was the last, so the selection falls back to the new last one, 4. That is
    // a supplied template, hence the delete button is locked again below.
    EXPECT_EQ(ui->scanTempBox->currentIndex(), 4);
    EXPECT_EQ(panel.ability()->m_templateIndex, 4);
    EXPECT_EQ(entryText(), QString::fromUtf8("用于OCR的扫描"));
    EXPECT_FALSE(ui->delTempBtn->isEnabled());
}

TEST_F(TemplatesFixture, DeclinedDeleteKeepsEverything)
{
    changeSomething();
    {
        kovrel_testing::ModalAnswerer answerer;
        nameIt(answerer, "mine");
        click(ui->saveTempBtn);
    }
    // Counted after the save, which has sent a signal of its own; declining must add none to it.
    const int changes = templates.count();
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8(Cancel), "MessageBox");
    click(ui->delTempBtn);
    EXPECT_EQ(panel.ability()->getTemplates().size(), 6);
    EXPECT_EQ(templates.count(), changes);
    EXPECT_EQ(entryText(), "mine");
}

// Overwriting a saved template from another one: the overwritten entry is shown, unmarked.
TEST_F(TemplatesFixture, OverwriteSelectsTheOverwrittenEntry)
{
    changeSomething();
    {
        kovrel_testing::ModalAnswerer answerer;
        nameIt(answerer, "mine");
        click(ui->saveTempBtn);
    }
    // Row 0 comes back as stored, without the crop edit, since that edit went into "mine". The
    // next click therefore makes inverted colours the only difference.
    ASSERT_TRUE(chooseRow(ui->scanTempBox->comboBox(), 0));
    click(ui->reverseImgBox);
    ASSERT_TRUE(entryText().startsWith("* "));

    kovrel_testing::ModalAnswerer answerer;
    // The answers are queued in the order the dialogs appear: first the name, then the question
    // whether to overwrite.
    nameIt(answerer, "mine");
    answerer.thenClick(QString::fromUtf8(Confirm), "MessageBox");  // overwrite?
    click(ui->saveTempBtn);
    EXPECT_EQ(answerer.pending(), 0);

    // Overwriting adds no entry, so the change is reported as Selected with the existing index 5,
    // not as Appended.
    EXPECT_EQ(lastTemplateChange(), std::make_pair(5, TempModType::Selected));
    EXPECT_EQ(ui->scanTempBox->currentIndex(), 5);
    EXPECT_EQ(entryText(), "mine");
    // Looks through all the entries, not just the current one: entry 0 carried the mark while it
    // was edited and must have lost it too.
    EXPECT_FALSE(entries().join("|").contains("* ")) << entries().join("|").toStdString();
    EXPECT_FALSE(panel.isTempChanged());
    EXPECT_EQ(panel.ability()->m_templateIndex, 5);
    const ScanTemplate& mine = panel.ability()->getTemplate(5);
    // The settings are replaced as a whole, not merged: "mine" was saved with cropping on, and row
    // 0 plus inverted colours leaves cropping off and inversion on.
    EXPECT_TRUE(mine.params.imgProc.reverseColor);
    EXPECT_FALSE(mine.params.imgProc.autoCut);
    EXPECT_EQ(mine.params.source, ScanSrc::Auto);
    EXPECT_TRUE(ui->reverseImgBox->isChecked());
    EXPECT_FALSE(ui->autoCropBox->isChecked());
    EXPECT_EQ(panel.getParaByWidget().name, "mine");
}

TEST_F(TemplatesFixture, ChoosingAnotherTemplateDropsTheEdits)
{
    changeSomething();
    ASSERT_TRUE(chooseRow(ui->scanTempBox->comboBox(), 2));
    EXPECT_EQ(ui->scanTempBox->currentIndex(), 2);
    // The entry that was left must show its plain name again, because its edits are gone.
    EXPECT_EQ(ui->scanTempBox->itemText(0), QString::fromUtf8("照片、图像等"));
    EXPECT_EQ(entryText(), QString::fromUtf8("彩色文档"));
    EXPECT_EQ(lastTemplateChange(), std::make_pair(2, TempModType::Selected));
    EXPECT_EQ(panel.ability()->m_templateIndex, 2);
    EXPECT_FALSE(ui->autoCropBox->isChecked());
    EXPECT_EQ(ui->scanSourceBox->currentData().value<ScanSrc>(), ScanSrc::Adf);
    EXPECT_FALSE(panel.isTempChanged());
}

TEST_F(TemplatesFixture, RestoreDefaultsAfterConfirmation)
{
    changeSomething();
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(QString::fromUtf8(Cancel), "MessageBox");
        click(ui->defaultBtn);
    }
    // Declining keeps the edit, so the second attempt still has something to restore.
    EXPECT_TRUE(ui->autoCropBox->isChecked());
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8(Confirm), "MessageBox");
    click(ui->defaultBtn);
    EXPECT_NE(answerer.answeredTexts().value(0).indexOf(QString::fromUtf8("恢复默认值")), -1);
    EXPECT_FALSE(ui->autoCropBox->isChecked());
    EXPECT_EQ(entryText(), QString::fromUtf8("照片、图像等"));
    EXPECT_FALSE(panel.isTempChanged());
}

TEST_F(TemplatesFixture, ScanWithUnchangedSettingsSendsTheStoredTemplate)
{
    // Nothing is queued, as unchanged settings must not lead to the question about saving.
    kovrel_testing::ModalAnswerer guard;
    click(ui->scanBtn);
    ASSERT_EQ(scans.count(), 1);
    // Comparing the JSON forms covers the whole parameter set they carry rather than a few chosen
    // fields.
    EXPECT_EQ(QJsonObject(lastScan()), QJsonObject(panel.ability()->getTemplate(0).params));
    EXPECT_FALSE(lastScan().preview);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(TemplatesFixture, ScanWithDeclinedSaveSendsTheShownSettingsOnce)
{
    changeSomething();
    // Read before the click, while the controls still hold the edit; the scan closes the panel.
    const ScanParams shown = panel.getParaByWidget().params;
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8(Cancel), "MessageBox");
    click(ui->scanBtn);
    EXPECT_EQ(answerer.pending(), 0);
    ASSERT_EQ(scans.count(), 1);
    EXPECT_EQ(QJsonObject(lastScan()), QJsonObject(shown));
    EXPECT_TRUE(lastScan().imgProc.autoCut);
    EXPECT_FALSE(panel.isVisible());
    // The edited settings travel with the scan signal, so no temporary copy stays behind, unlike
    // after OK.
    EXPECT_EQ(panel.getTmpPara(), nullptr);
    EXPECT_EQ(panel.ability()->getTemplates().size(), 5);
    EXPECT_FALSE(panel.ability()->getTemplate(0).params.imgProc.autoCut);
}

TEST_F(TemplatesFixture, OkWithDeclinedSaveKeepsACopyUntilTheNextShowing)
{
    changeSomething();
    const ScanParams shown = panel.getParaByWidget().params;
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8(Cancel), "MessageBox");
    click(ui->correctBtn);
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_FALSE(panel.isVisible());
    ASSERT_NE(panel.getTmpPara(), nullptr);
    EXPECT_EQ(QJsonObject(panel.getTmpPara()->params), QJsonObject(shown));
    // The copy now holds the edit, so the panel itself no longer counts as changed.
    EXPECT_FALSE(panel.isTempChanged());
    EXPECT_EQ(scans.count(), 0);

    // The copy lives only until the panel is shown again, so callers have to read it before that.
    ASSERT_TRUE(guitest::showAndWait(&panel));
    EXPECT_EQ(panel.getTmpPara(), nullptr);
}

TEST_F(TemplatesFixture, OkWithUnchangedSettingsMakesNoCopy)
{
    kovrel_testing::ModalAnswerer guard;
    click(ui->correctBtn);
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    EXPECT_EQ(panel.getTmpPara(), nullptr);
}

TEST_F(TemplatesFixture, OkWithSaveAppendsTheTemplate)
{
    changeSomething();
    kovrel_testing::ModalAnswerer answerer;
    // Here the question whether to save comes first and the name dialog second, the reverse of
    // overwriting.
    answerer.thenClick(QString::fromUtf8(Confirm), "MessageBox");
    nameIt(answerer, "kept");
    click(ui->correctBtn);
    EXPECT_EQ(answerer.pending(), 0);
    EXPECT_EQ(panel.getTmpPara(), nullptr);
    EXPECT_EQ(panel.ability()->getTemplates().last().name, "kept");
    EXPECT_EQ(lastTemplateChange(), std::make_pair(5, TempModType::Appended));
}

}  // namespace
