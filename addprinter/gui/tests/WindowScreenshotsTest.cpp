// Screenshots of the installer's window (build/screenshots/gallery_addprinter_window): the add page
// after a search that found nothing, the manual page, the offline driver page and the completion page,
// in the flow tests' network namespace (the window's searches run there).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>

#include "FlowTestEnv.h"
#include "addprinters.h"
#include "mainwindow.h"
#include "testing/ModalAnswerer.h"
#include "testing/Screenshot.h"
#include "testing/WindowWaits.h"

namespace {

void shoot(QWidget* widget, const char* name)
{
    kovrel_testing::deliverPendingEvents();
    EXPECT_FALSE(kovrel_testing::grabWidget(widget, "gallery_addprinter_window", name).empty()) << name;
}

TEST(Screenshots, InstallerWindowPages)
{
    if (!flow_testing::inNamespace())
        GTEST_SKIP() << "no private network namespace";
    flow_testing::removeAllQueues();
    auto window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(kovrel_testing::waitForWindowExposed(window.get()));
    AddPrinters* page = window->addPage();
    // The first search ends (nothing answers in the namespace).
    ASSERT_TRUE(kovrel_testing::waitForQtState(
        "the first search ended", [page] { return !page->mergeTimer()->isActive(); }, 60000));
    EXPECT_EQ(window->size(), QSize(722, 542));
    shoot(window.get(), "add_page_nothing_found");

    page->form().manual_search_pushButton->click();
    shoot(window.get(), "manual_page");

    // A typed address that gives no answer: the not-found box, whose "Offline Add" opens the driver page.
    kovrel_testing::ModalAnswerer answerer;
    answerer.then(
        [](QWidget* box) {
            shoot(box, "not_found_box_over_the_page");
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == QString::fromUtf8("脱机安装"))
                    button->click();
        },
        "MessageBox");
    page->displayUI({});
    EXPECT_EQ(answerer.pending(), 0);
    shoot(window.get(), "driver_page");

    window->stack()->setCurrentIndex(1);
    shoot(window.get(), "completion_page_empty");
    window.reset();
}

}  // namespace
