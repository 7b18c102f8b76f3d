// The installer's widgets on their own: drop-down, list view, message box, rename dialog, cards, page rules.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include "addprinters.h"
#include "customwidgets.h"
#include "itemdelegate.h"
#include "messagebox.h"
#include "renameprinterdialog.h"
#include "testing/ModalAnswerer.h"

namespace {

// The last rule is left open on purpose: it has no closing brace. The box completes it with the
// arrow picture and the brace, which is why the sheets checked in PopupFollowsTheScrolledDropDown
// end in "image: url(...);}". Closing the rule here would break the finished sheet.
const char* const kSheet = "QComboBox{padding-left: 8px;}QComboBox::down-arrow{width: 16px;";

// Builds the box in two steps. init_listview() needs an object that a shared_ptr already owns, so
// it can run only after make_shared has returned, not while the box is being constructed.
std::shared_ptr<combobox> makeBox(QWidget* parent, QWidget* popupParent)
{
    const paint_info info = pagePaintInfo();
    auto box = std::make_shared<combobox>(new ProxyStyle(info), new StyledItemDelegate(info), QString(kSheet), parent,
                                          popupParent);
    box->init_listview();
    return box;
}

// Presses the middle of a row. visualRect() answers in viewport coordinates, so the press goes to
// the viewport and not to the list itself. No release follows: a choice seen after this call was
// made by the press alone.
void pressRow(listview* list, int row)
{
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

}  // namespace

TEST(ComboBox, PopupHeightsFollowTheRows)
{
    QWidget page;
    QWidget layer(&page);
    auto box = makeBox(&page, &layer);
    struct Step {
        bool add;
        int container, frame, list, layer;
    };
    // Each row adds 32 to the list. The frame is as high as the list, the container is 50 higher
    // and the layer is twice the list. For two rows: list 69, container 69 + 50 = 119, layer 2 *
    // 69 = 138. Deleting a row must lead back to exactly the two-row numbers.
    const Step steps[] = {{true, 87, 37, 37, 74}, {true, 119, 69, 69, 138}, {true, 151, 101, 101, 202},
                          {false, 119, 69, 69, 138}};
    // Rises only on an add, so the texts are "row 0", "row 1" and "row 2". Deleting index 0 then
    // leaves "row 1" at the front, which shows that the rows behind a deleted one move up.
    int n = 0;
    for (const Step& s : steps) {
        if (s.add)
            box->add_item(QString("row %1").arg(n++));
        else
            box->delete_item(0);
        EXPECT_EQ(box->popupContainer()->height(), s.container);
        EXPECT_EQ(box->frame()->height(), s.frame);
        EXPECT_EQ(box->list()->height(), s.list);
        EXPECT_EQ(layer.height(), s.layer);
    }
    EXPECT_EQ(box->get_item_size(), 2);
    EXPECT_EQ(box->itemText(0).toStdString(), "row 1");
}

TEST(ComboBox, ListNeedsASharedOwner)
{
    const paint_info info = pagePaintInfo();
    QWidget page;
    // The box lives on the stack, so no shared_ptr owns it. When init_listview() asks for a shared
    // pointer to the box, the standard library throws bad_weak_ptr. Code that creates a combobox
    // must therefore hold it in a shared_ptr first.
    combobox box(new ProxyStyle(info), new StyledItemDelegate(info), kSheet, &page, nullptr);
    EXPECT_THROW(box.init_listview(), std::bad_weak_ptr);
}

TEST(ComboBox, PopupFollowsTheScrolledDropDown)
{
    QWidget page;
    page.resize(600, 600);
    QWidget layer(&page);
    auto box = makeBox(&page, &layer);
    box->move(187, 66);
    box->setScrollOffset(46);
    box->showPopup();
    EXPECT_EQ(layer.pos(), QPoint(342, 230));
    EXPECT_FALSE(box->popupHidden());
    EXPECT_TRUE(box->styleSheet().endsWith("image: url(:/icon/icon/up_arrow.png);}"));
    // showPopup() is a toggle: called while the list is open, it closes the list and turns the
    // arrow picture back down.
    box->showPopup();
    EXPECT_TRUE(box->popupHidden());
    EXPECT_TRUE(box->styleSheet().endsWith("image: url(:/icon/icon/down_arrow.png);}"));
}

TEST(ComboBox, APressChoosesOnlyExistingRows)
{
    QWidget page;
    page.resize(400, 400);
    auto box = makeBox(&page, nullptr);
    box->set_widget_point(0, 40, 200, 150);
    for (const char* text : {"AppSocket", "Lpd", "Ipp"})
        box->add_item(text);
    page.show();
    box->combobox_show();
    // The spy starts after the list is open, so it counts only what the presses below cause.
    QSignalSpy chosen(box->list(), &listview::customCurrentIndexChanged);
    // Below the last row: nothing, the list stays open.
    QTest::mousePress(box->list()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 100));
    // The popup grows by 32 a row, so three rows end near 96 and a press at y = 100 meets no row.
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_FALSE(box->popupHidden());
    pressRow(box->list(), 2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 2);
    EXPECT_TRUE(box->popupHidden());
    // The drop-down itself holds one entry, the chosen text, while the three rows stay in the
    // list. count() is therefore not the number of rows, and the chosen row has to be read from
    // get_current_index().
    EXPECT_EQ(box->count(), 1);
    EXPECT_EQ(box->currentText().toStdString(), "Ipp");
    EXPECT_EQ(box->get_current_index(), 2);
    // An index past the last row is not refused: with three rows, 5 empties the text and is still
    // kept as the current index. A caller that uses get_current_index() to look up a row must
    // check its range.
    box->set_current_text(5);
    EXPECT_EQ(box->currentText().toStdString(), "");
    EXPECT_EQ(box->get_current_index(), 5);
}

TEST(CustomListView, WheelTurnsAreReportedNotScrolled)
{
    CustomListView list;
    QSignalSpy rolled(&list, &CustomListView::mouseWheelRolled);
    // The pixel delta is null and the angle delta is 120 upwards. The signal's argument is that
    // vertical angle with its sign, so a turn the other way would be a negative number.
    QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.viewport(), &up);
    ASSERT_EQ(rolled.count(), 1);
    EXPECT_EQ(rolled.at(0).at(0).toInt(), 120);
    list.setDxBackward();
    EXPECT_EQ(list.dx(), -1);
    list.setDxForward();
    list.setDxForward();
    EXPECT_EQ(list.dx(), 1);
}

TEST(MessageBox, ProgressIsFullAfterTenTicksAndEmptyAtTheEleventh)
{
    // Made with new because the box deletes itself once it is confirmed; a box on the stack would
    // be destroyed twice.
    auto* box = new MessageBox();
    box->setMessageBox(MSG_BOX_PROGRESS, "wait");
    EXPECT_TRUE(box->timer()->isActive());
    EXPECT_TRUE(box->form().btn_confirm->isHidden());
    EXPECT_TRUE(box->form().pushButton->isHidden());
    // The ticks are called by hand and no event loop runs in between, so the box's own timer
    // cannot add one. Each tick adds 10; the tick after 100 starts again at 0, and the next one
    // gives 10.
    const int expected[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 10};
    for (int value : expected) {
        box->onProgressChange();
        EXPECT_EQ(box->form().progressBar->value(), value);
    }
    // The owner's end: the bar full, the box gone.
    QPointer<MessageBox> alive(box);
    box->show();
    // Called directly, since the button is hidden for this type. The form can still be read
    // afterwards because the deletion is only posted at this point.
    box->on_btn_confirm_clicked();
    EXPECT_EQ(box->form().progressBar->value(), 100);
    EXPECT_FALSE(box->timer()->isActive());
    // Deferred deletions wait for an event loop, and none runs here. Asking for this event type by
    // name carries them out at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST(MessageBox, KeysNeverCloseTheBox)
{
    auto* box = new MessageBox();
    QPointer<MessageBox> alive(box);
    box->setMessageBox(MSG_BOX_TIPS, "tip");
    box->show();
    // A plain QDialog closes on Escape and lets Return or Enter press its default button, so all
    // three keys are tried. Afterwards the confirm button must still close the box.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(box, static_cast<Qt::Key>(key));
        EXPECT_TRUE(box->isVisible()) << key;
    }
    box->form().btn_confirm->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST(MessageBox, TypesShowTheirWidgetsAndTexts)
{
    struct Case {
        MSG_BOX_TYPE type;
        const char* button;
        bool offline;
    };
    // Only the not-found type offers the offline installation: its button has another text, and
    // confirming it must emit selectPPDFile. The other two types are confirmed without that
    // signal.
    const Case cases[] = {{MSG_BOX_NOT_FOUND, "脱机安装", true}, {MSG_BOX_TIPS, "确定", false},
                          {MSG_BOX_SUCCESS, "确定", false}};
    for (const Case& c : cases) {
        auto* box = new MessageBox();
        box->setMessageBox(c.type, "text");
        EXPECT_EQ(box->form().label_title->text().toStdString(), "添加凯沃打印机");
        EXPECT_EQ(box->form().btn_confirm->text().toStdString(), c.button);
        EXPECT_FALSE(box->form().pushButton->isHidden());
        EXPECT_TRUE(box->form().progressBar->isHidden());
        QSignalSpy offline(box, &MessageBox::selectPPDFile);
        // Must be armed before exec(), which blocks until the box is closed. The click on the
        // button with this text is what lets exec() return.
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(c.button, "MessageBox");
        box->exec();
        // A confirmed box goes away on its own, so after exec() only the spy and the answerer are
        // read, not the box.
        EXPECT_EQ(offline.count(), c.offline ? 1 : 0);
        EXPECT_EQ(answerer.pending(), 0);
    }
    // A type outside the four leaves the form as made.
    MessageBox* other = new MessageBox();
    // The cast gives a value that no branch handles. The second button stays hidden here, while
    // the types in the table above show it.
    other->setMessageBox(static_cast<MSG_BOX_TYPE>(7), "x");
    EXPECT_FALSE(other->form().btn_confirm->isHidden());
    EXPECT_FALSE(other->form().label_2->isHidden());
    EXPECT_TRUE(other->form().pushButton->isHidden());
    // This box is never confirmed, so it does not delete itself and the test has to.
    delete other;
}

TEST(RenameDialog, NamesAreCheckedAsTheyAreTyped)
{
    struct Case {
        QStringList names;
        bool invalid;
    };
    // The longest name that is accepted; one more letter, 65 in all, is refused.
    const QString letters64(64, 'a');
    // Accepted names here consist of ASCII letters, digits, hyphen, dot and underscore. Empty
    // names, spaces, "ü", "/" and "#" are refused. Clashes are found without regard to letter
    // case, both inside the list ("Office" and "office") and against the taken names ("TAKEN" and
    // "taken"). A list with no names at all counts as valid.
    const Case cases[] = {
        {{letters64}, false},
        {{letters64 + "a"}, true},
        {{"Lab-2.b_3"}, false},
        {{""}, true},
        {{"with space"}, true},
        {{"Drücker"}, true},
        {{"a/b"}, true},
        {{"a#b"}, true},
        {{"Office", "office"}, true},
        {{"Office", "office-2"}, false},
        {{}, false},
        {{"taken"}, true},
        {{"TAKEN"}, true},
    };
    for (const Case& c : cases) {
        RenamePrinterDialog dialog;
        dialog.view()->setTakenNames({"taken"});
        dialog.view()->setStringList(c.names);
        EXPECT_EQ(dialog.view()->invalid(), c.invalid) << c.names.join(",").toStdString();
        EXPECT_EQ(dialog.acceptButton()->isEnabled(), !c.invalid);
        // The dialog is never shown, so isVisible() would be false in every case. isHidden() tells
        // whether the label was hidden explicitly.
        EXPECT_EQ(dialog.tipsLabel()->isHidden(), !c.invalid);
    }
}

TEST(RenameDialog, OnlyChangesOfValidityAreReported)
{
    RenamePrinterDialog dialog;
    // Connected before the names are set, to prove that a valid first list reports nothing: the
    // view starts out as valid.
    QSignalSpy reported(dialog.view(), &CustomLineEditView::anyLineEditInvalid);
    dialog.view()->setStringList({"A", "B"});
    EXPECT_EQ(reported.count(), 0);
    QLineEdit* second = dialog.view()->lineEdits().at(1);
    second->setText("a");  // a clash in letter case only
    // Still invalid, now because of the space, so nothing new is reported. The three edits go
    // invalid, invalid, valid and give two signals: true, then false.
    second->setText("a ");
    second->setText("A_2");
    ASSERT_EQ(reported.count(), 2);
    EXPECT_TRUE(reported.at(0).at(0).toBool());
    EXPECT_FALSE(reported.at(1).at(0).toBool());
    std::vector<std::map<int, QString>> saved;
    QObject::connect(&dialog, &RenamePrinterDialog::sendNewMapSignal,
                     [&saved](std::map<int, QString> names) { saved.push_back(names); });
    QSignalSpy hidden(&dialog, &RenamePrinterDialog::sendHideLayerDialogSignal);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // Accepting sends one map with every row, the unchanged "A" included. The keys are row
    // positions from 0, so the edited second row is found under 1.
    dialog.acceptButton()->click();
    ASSERT_EQ(saved.size(), 1u);
    const auto names = saved.front();
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names.at(1).toStdString(), "A_2");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_GE(hidden.count(), 1);
}

TEST(Cards, TitlesAndAddressLines)
{
    struct Case {
        ItemData item;
        const char* title;
        const char* address;
    };
    auto usb = [](const char* name, const char* vendor) {
        ItemData i;
        i.displayName = name;
        i.vendorName = vendor;
        i.address = "USB";
        return i;
    };
    auto net = [](QMap<QString, QString> id, const char* address) {
        ItemData i;
        i.source = 1;
        i.identifier = id;
        i.address = address;
        return i;
    };
    // The display name is filled in so that the empty title means something: for this source the
    // name is not used.
    ItemData typed;
    typed.source = 2;
    typed.displayName = "x";
    // A USB title is vendor and name, without the vendor when it is empty or the name already
    // starts with it. A network title comes from the identifiers: Bonjour goes before SNMP, but an
    // empty value is passed over, so {"Bonjour": "", "SNMP": "Kovrel RV7330DN"} gives the SNMP
    // text. For a link-local address the brackets go and the interface moves to a second line:
    // "[fe80::1+eth0]" becomes "fe80::1", then "%eth0".
    const Case cases[] = {
        {usb("RX6147QN", "Kovrel"), "Kovrel RX6147QN", "USB"},
        {usb("Kovrel RX6147QN", "Kovrel"), "Kovrel RX6147QN", "USB"},
        {usb("RX6147QN", ""), "RX6147QN", "USB"},
        {net({{"Bonjour", ""}, {"SNMP", "Kovrel RV7330DN"}}, "10.0.0.5"), "Kovrel RV7330DN", "10.0.0.5"},
        {net({{"SRVLOC", "C"}, {"Bonjour", "A"}, {"SNMP", "B"}}, "10.0.0.5"), "A", "10.0.0.5"},
        {net({}, "10.0.0.6"), "", "10.0.0.6"},
        {net({{"SNMP", "M"}}, "[fe80::1+eth0]"), "M", "fe80::1\n%eth0"},
        {typed, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cardTitle(c.item).toStdString(), c.title);
        EXPECT_EQ(cardAddress(c.item).toStdString(), c.address);
    }
}

TEST(Cards, PaintingKeepsTheSelectionFlagOnePaintBehind)
{
    QStandardItemModel model;
    for (int i = 0; i < 2; ++i) {
        auto* row = new QStandardItem();
        ItemData item;
        item.displayName = QString("P%1").arg(i);
        // The card's record is kept under UserRole + 1; UserRole itself is the selection flag read
        // at the end of the test.
        row->setData(QVariant::fromValue(item), Qt::UserRole + 1);
        model.appendRow(row);
    }
    model.appendRow(new QStandardItem());  // no record: drawn empty
    ItemDelegate delegate;
    QSignalSpy changed(&delegate, &ItemDelegate::statesSelectedSignal);
    // The painter only needs something to draw on; the pixels are not checked. The image is
    // declared before the painter so that it outlives it.
    QImage canvas(300, 200, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 240, 120);
    option.state = QStyle::State_Selected;
    for (int row = 0; row < 3; ++row)
        delegate.paint(&painter, option, model.index(row, 0));
    EXPECT_EQ(changed.count(), 3);
    // The first pass found each row's remembered state different from the drawn one and reported
    // three changes, the row without a record included. That pass also updated the states, so
    // painting the same selection again reports nothing.
    for (int row = 0; row < 3; ++row)
        delegate.paint(&painter, option, model.index(row, 0));
    EXPECT_EQ(changed.count(), 3);
    // One row is drawn unselected, which adds one report and clears its flag. The other two rows
    // are not painted and so report nothing.
    option.state = QStyle::State_None;
    delegate.paint(&painter, option, model.index(0, 0));
    EXPECT_EQ(changed.count(), 4);
    EXPECT_FALSE(model.index(0, 0).data(Qt::UserRole).toBool());
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), QSize(240, 120));
}

TEST(ManualPage, AddressesPortsAndListHeights)
{
    struct Address {
        const char* text;
        bool valid;
    };
    const Address addresses[] = {{"0.0.0.0", false},        {"255.255.255.255", false}, {"192.168.1.256", false},
                                 {"192.168.1.10", true},    {"10.0.0.1", true},         {"1.2.3", false},
                                 {"192.168.001.10", false}, {"2001:db8::5", true},      {"fe80::1", true},
                                 {"printer.local", false},  {"", false}};
    for (const Address& a : addresses)
        EXPECT_EQ(isValidTypedAddress(a.text), a.valid) << a.text;
    // The position in this array is the protocol's index, so the order matters. The first and the
    // last protocol share port 9100.
    const char* ports[] = {"9100", "515", "631", "443", "9100"};
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(defaultPortForProtocol(index).toStdString(), ports[index]);
    // Two cards stand side by side and each started row takes 134. Five cards need three rows: 3 *
    // 134 = 402.
    const int heights[][2] = {{0, 0}, {1, 134}, {2, 134}, {3, 268}, {4, 268}, {5, 402}};
    for (const auto& h : heights)
        EXPECT_EQ(foundListHeight(h[0]), h[1]);
}

#include "startup.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

TEST(StartUp, UserNamesLocaleFilesAndReleaseLines)
{
    const char* plain[] = {"alice", "bob.smith", "x_1", "a-b"};
    // An accepted name becomes a directory in the path of the user's locale file. A separator, a
    // leading dot or a leading hyphen is therefore refused, as are an empty name, a space and
    // non-ASCII letters.
    const char* unsafe[] = {"", "..", "../etc", "a/b", ".hidden", "-x", "a b", "名字"};
    for (const char* name : plain)
        EXPECT_TRUE(isPlainUserName(name)) << name;
    for (const char* name : unsafe)
        EXPECT_FALSE(isPlainUserName(name)) << name;

    kovrel_testing::TempDir root("addprinter-locale");
    // Puts the temporary directory in front of the absolute paths, so /etc/default/locale and the
    // home directories are looked up below it and the machine's own files are not read.
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    // The user variables are fixed here so that the result does not depend on who runs the test.
    // With USER as root, it is the home of alice, from LOGNAME, that is searched.
    unsetenv("SUDO_USER");
    setenv("USER", "root", 1);
    setenv("LOGNAME", "alice", 1);
    EXPECT_EQ(systemLanguage().toStdString(), "");  // no /etc/default/locale
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", root.file("etc/default"), root.file("home/alice/.config"),
                                          root.file("home/etc/.config")}), 0);
    // The comment line and the empty LANG= are passed over, the spaces around the third line are
    // trimmed, and the first value found wins over the later en_US.UTF-8.
    kovrel_testing::writeFile(root.file("etc/default/locale"), "# made\nLANG=\n  LANG=zh_CN.UTF-8  \nLANG=en_US.UTF-8\n");
    EXPECT_EQ(systemLanguage().toStdString(), "zh_CN.UTF-8");
    kovrel_testing::writeFile(root.file("home/alice/.config/locale.conf"), "LANG=en_GB.UTF-8\n");
    // The user's own file goes before the system-wide one, which still says zh_CN.UTF-8.
    EXPECT_EQ(systemLanguage().toStdString(), "en_GB.UTF-8");
    // A user name that is not a plain name never reaches the path.
    kovrel_testing::writeFile(root.file("home/etc/.config/locale.conf"), "LANG=xx_XX.UTF-8\n");
    setenv("LOGNAME", "../etc", 1);
    // With the name refused, the answer falls back to the system-wide file.
    EXPECT_EQ(systemLanguage().toStdString(), "zh_CN.UTF-8");
    unsetenv("LOGNAME");
    unsetenv("KOVREL_ROOT");

    bool uos = false;
    // The result is 1 only for "SV" with a user other than root; the same line gives 0 for root.
    // The flag is written both ways: the UOS text sets it, and the Debian text after it must clear
    // it again, not leave the old value.
    EXPECT_EQ(checkReleaseLines("Distributor ID:\tSV\n", "tester", &uos), 1);
    EXPECT_EQ(checkReleaseLines("Distributor ID:\tSV\n", "root", &uos), 0);
    EXPECT_EQ(checkReleaseLines("Distributor ID:\tUOS\nRelease: 20\n", "tester", &uos), 0);
    EXPECT_TRUE(uos);
    EXPECT_EQ(checkReleaseLines("Distributor ID:\tDebian\n", "tester", &uos), 0);
    EXPECT_FALSE(uos);
}

#include <QScrollArea>
#include <QStackedWidget>

#include <algorithm>

#include "addcomplete.h"
#include "testing/Screenshot.h"

// The completion page's option rows: every label shows its whole text beside
// its drop-down; only a text too long for the page is elided, whole in its tooltip.
TEST(CompletionPage, OptionLabelsAreWholeAndOnlyOverlongOnesElided)
{
    const QString overlong = "Optional Large Capacity Paper Feeder With Envelope Support";
    // A small PPD with four installable options, each of which becomes one row on the page: three
    // are PickOne and one is Boolean. The last carries the overlong text, so a single page shows
    // whole and elided labels together.
    const std::string ppd =
        "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n*ModelName: \"Kovrel KV4583 Series\"\n*NickName: \"Kovrel KV4583\"\n"
        "*OpenGroup: InstallableOptions/Installable Options\n"
        "*OpenUI *OptTray1/Optional Tray 1: PickOne\n*DefaultOptTray1: NotInstalled\n"
        "*OptTray1 NotInstalled/Not Installed: \"\"\n*OptTray1 Installed/Installed: \"\"\n*CloseUI: *OptTray1\n"
        "*OpenUI *OptDuplex/Duplex Unit: Boolean\n*DefaultOptDuplex: False\n"
        "*OptDuplex False/Not Installed: \"\"\n*OptDuplex True/Installed: \"\"\n*CloseUI: *OptDuplex\n"
        "*OpenUI *Externallctout/External Output Unit: PickOne\n*DefaultExternallctout: NotInstalled\n"
        "*Externallctout NotInstalled/Not Installed: \"\"\n*Externallctout Installed/Installed: \"\"\n"
        "*CloseUI: *Externallctout\n"
        "*OpenUI *OptFeeder/" + overlong.toStdString() + ": PickOne\n*DefaultOptFeeder: NotInstalled\n"
        "*OptFeeder NotInstalled/Not Installed: \"\"\n*OptFeeder Installed/Installed: \"\"\n*CloseUI: *OptFeeder\n"
        "*CloseGroup: InstallableOptions\n";
    kovrel_testing::TempDir root("addprinter-options");
    // The path as the program knows it. It starts with a slash, so joining it to the root's path
    // names the real file in the temporary directory.
    const std::string table = "/usr/share/cups/model/kovrel/Kovrel_KV4583_Series_PCL.ppd";
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", root.file("usr/share/cups/model/kovrel")}), 0);
    ASSERT_TRUE(kovrel_testing::writeFile(root.path() + table, ppd));
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    AddComplete page;
    page.changeComponentOption("Q", "Q", QString::fromStdString(table));
    // The PPD is read inside changeComponentOption(), so the root is needed only around that call
    // and does not leak into later tests.
    unsetenv("KOVREL_ROOT");
    ASSERT_EQ(page.form().stackedWidget->count(), 1);
    auto* area = qobject_cast<QScrollArea*>(page.form().stackedWidget->widget(0));
    ASSERT_NE(area, nullptr);
    // Shown before anything is measured, because Qt settles pending layouts and sizes when a
    // widget is shown.
    page.show();
    const std::vector<std::shared_ptr<combobox>> boxes = page.optionBoxes("Q");
    ASSERT_EQ(boxes.size(), 4u);
    // Direct children only: a label nested deeper, inside another widget, would upset the count
    // and the pairing with the drop-downs.
    QList<QLabel*> labels = area->widget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 4);
    // Sorted from top to bottom, so that labels[row] and boxes[row] belong to the same option. The
    // checks below rely on this pairing.
    std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    const QStringList whole{"Optional Tray 1", "Duplex Unit", "External Output Unit"};
    for (int row = 0; row < 4; ++row) {
        QLabel* label = labels[row];
        // Measures the text the label now holds, after any eliding, so the same check fits all
        // four rows.
        const int drawn = label->fontMetrics().horizontalAdvance(label->text());
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_LE(drawn, label->width()) << "the label cuts its own text";
        EXPECT_LE(label->geometry().right(), boxes[row]->x()) << "the label runs under its drop-down";
        EXPECT_EQ(boxes[row]->x(), boxes[0]->x()) << "the drop-downs stand in one column";
        EXPECT_LE(boxes[row]->geometry().right(), 410 - 14) << "the drop-down leaves the page";
        EXPECT_EQ(boxes[row]->y(), label->y());
        if (row < 3) {
            EXPECT_EQ(label->text(), whole[row]);
            EXPECT_TRUE(label->toolTip().isEmpty());
        } else {
            // The text must end in the single ellipsis character U+2026, not in three dots. The
            // full text then has to be in the tooltip, which stays empty for the labels that fit.
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << "the overlong text is elided";
            EXPECT_EQ(label->toolTip(), overlong);
        }
    }
    // A failed EXPECT does not end the test, so the picture is also taken when a row is laid out
    // wrongly.
    kovrel_testing::grabWidget(&page, "addprinter_window", "completion_page_option_labels");
}
