// The message box of the desktop programs: a picture, a text and the buttons that end it, each with its
// own result. Each program gives its texts, sizes, pictures and results and keeps its own class as a face.
// - On the panel (the scanner application's look, FramelessDialog::Kind::WithButtons): a frame of the
//   given size with a 32 x 32 picture beside the word-wrapped text, which grows the frame when it is
//   taller than the given height; Cancel, Set and Confirm in the bar below (only Confirm shown at first);
//   Return and Enter confirm, Tab is swallowed, Escape closes; frameless, application-modal, on top.
// - Flat (the installer's and the uninstaller's look, Kind::Flat): the program's form gives the parts;
//   the picture is scaled into its label; the close button and finish() end the box; a tool window on
//   top that deletes itself once closed, dragged with the left button, never closed by a key.
#pragma once

#include "widgets/FramelessDialog.h"

class QLabel;
class QPushButton;

namespace kovrel::widgets {

class MessageBox : public FramelessDialog {
    Q_OBJECT

public:
    // A panel box with a frame of frameSize; the text may be minTextHeight high before the frame grows.
    MessageBox(QString title, QSize frameSize, int minTextHeight, QWidget* parent);
    // A flat box, whose form the face builds and attaches with setFlatParts.
    explicit MessageBox(QWidget* parent);

    // The flat form's picture and text labels, and its close button with the result it gives.
    void setFlatParts(QLabel* picture, QLabel* text, QPushButton* closeButton, int closeResult);

    // The picture at a resource path; an empty path shows none.
    void setPicture(const QString& path);
    // Panel: grows the frame with the text (it never shrinks) and applies the shadow again.
    void setText(const QString& text);
    QLabel* textLabel() const { return m_textLabel; }
    QLabel* pictureLabel() const { return m_pictureLabel; }
    int frameHeight() const;

    // Ends the box with the result and closes it (a flat box is then deleted).
    void finish(int result);

protected:
    // The panel's keys (confirmKeys).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shows a picture scaled into a label of a flat form, keeping its aspect ratio; a picture that
    // cannot be loaded leaves the label as it is.
    static void showScaled(QLabel* label, const QString& path);

private:
    QLabel* m_pictureLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    int m_minTextHeight = 0;
};

}  // namespace kovrel::widgets
