// The message box with each program's parameters: the panel's frame growing with the text from the
// given height, the flat form's pictures scaled into their labels, and finish. (The panel's keys are
// tested through the scanner application's face.)
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "testing/ModalAnswerer.h"
#include "widgets/MessageBox.h"

namespace {

using kovrel::widgets::MessageBox;

TEST(PanelMessage, FrameGrowsOnlyPastTheGivenTextHeightAndNeverShrinks)
{
    struct Case {
        int minTextHeight;
        bool grows;     // three lines are taller than it
        bool growsOne;  // one line is taller than it: every text grows the frame again
    };
    const Case cases[] = {{10, true, true}, {66, true, false}, {500, false, false}};
    const QString threeLines = QString::fromUtf8("一\n二\n三");
    for (const Case& c : cases) {
        MessageBox box("", QSize(426, 186), c.minTextHeight, nullptr);
        EXPECT_EQ(box.frameHeight(), 186);
        EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
        box.setText(threeLines);
        const int grown = box.frameHeight();
        EXPECT_EQ(grown > 186, c.grows) << c.minTextHeight;
        box.setText("x");
        EXPECT_EQ(box.frameHeight() > grown, c.growsOne) << c.minTextHeight;
        EXPECT_GE(box.frameHeight(), grown) << c.minTextHeight;
    }
}

// A flat form as a face builds it: a 40 x 40 picture label, a text label, a confirm and a close button.
class FlatBox : public MessageBox {
public:
    FlatBox() : MessageBox(nullptr)
    {
        setFixedSize(240, 120);
        picture = new QLabel(this);
        picture->setGeometry(10, 10, 40, 40);
        text = new QLabel(this);
        confirm = new QPushButton(this);
        close = new QPushButton(this);
        setFlatParts(picture, text, close, 1);
        connect(confirm, &QPushButton::clicked, this, [this] { finish(1); });
    }
    QLabel* picture;
    QLabel* text;
    QPushButton* confirm;
    QPushButton* close;
};

TEST(FlatMessage, PictureScaledIntoItsLabelKeepingTheAspectRatio)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wide = dir.filePath("wide.png");
    QImage image(80, 40, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(wide));

    FlatBox box;
    box.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(box.windowFlags() & Qt::Tool);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    box.setText("flat");
    EXPECT_EQ(box.text->text(), "flat");
    box.setPicture(wide);
    EXPECT_EQ(box.picture->pixmap(Qt::ReturnByValue).size(), QSize(40, 20));
    box.setPicture(dir.filePath("missing.png"));  // cannot be loaded: the picture stays
    EXPECT_EQ(box.picture->pixmap(Qt::ReturnByValue).size(), QSize(40, 20));
    box.setPicture(QString());
    EXPECT_TRUE(box.picture->pixmap(Qt::ReturnByValue).isNull());
}

TEST(FlatMessage, CloseAndFinishEndTheBoxWhichIsDeleted)
{
    for (bool byClose : {true, false}) {
        QPointer<FlatBox> box = new FlatBox;
        kovrel_testing::ModalAnswerer answerer;
        answerer.then([byClose](QWidget* d) {
            QTest::keyClick(d, Qt::Key_Escape);
            EXPECT_TRUE(d->isVisible());
            auto* flat = static_cast<FlatBox*>(d);
            (byClose ? flat->close : flat->confirm)->click();
        });
        EXPECT_EQ(box->exec(), 1) << byClose;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull()) << byClose;
    }
}

}  // namespace
