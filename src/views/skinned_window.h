// Skinned windows: borderless top-level windows whose shape and look come from
// one background image with alpha, moved by dragging their background.
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

class QLabel;
class QPainter;
class QWidget;

namespace zev::views {

// Paints a view of `size`: the whole area made fully transparent, then
// `image` at its natural size with its bottom-left corner at the view's
// bottom-left corner (a larger image is cut off at the top and right).
void paintBackground(QPainter& painter, const QSize& size, const QImage& image);

// The background of one skinned window: paints the named image behind the
// window's controls and moves the window while the left button is dragged on
// the background (a press no control takes, such as one on a transparent
// pixel of an image button, reaches it too). Owned by the window.
class BackgroundView : public QObject {
    Q_OBJECT
public:
    // Looks the image up once and hooks into `window`'s paint and mouse events.
    BackgroundView(QWidget* window, const QString& imageName);

    const QString& imageName() const { return imageName_; }
    const QImage& image() const { return image_; }
    bool dragging() const { return dragging_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QString imageName_;
    QImage image_;
    bool dragging_ = false;
    QPoint pressGlobal_;  // P0
    QPoint startPos_;     // the window's position at the press
};

// Makes `window` a skinned window: borderless, not opaque, no shadow, a
// transparent background, the named image behind its controls, its size that
// of the image and its input shape the image's non-transparent pixels (so
// that without a compositing manager it is still shaped). Returns the
// background, owned by the window. Call once, after the window's layout is set.
BackgroundView* skinWindow(QWidget* window, const QString& backgroundImage);

// The skinned window's background, or nullptr when it has none.
BackgroundView* backgroundOf(const QWidget* window);

}  // namespace zev::views

namespace zev::views {

class HoverButton;

// A label that shows `window`'s title and follows its changes (a skinned
// window has no title bar of its own).
QLabel* titleLabel(QWidget* window);

enum class WindowAction { Minimise, Close };
// A hover button that minimises or closes `window` (not a controller action:
// it carries the property "zevWindowButton").
HoverButton* windowButton(QWidget* window, WindowAction action, const QString& normal, const QString& hover,
                          const QString& pressed);

// The images of a window's minimise and close buttons: normal, hover, pressed.
struct WindowButtonImages {
    QString minimise[3];
    QString close[3];
};

// Gives a skinned window the header a title bar would have given it: its
// title at the left and its minimise and close buttons at the right of a band
// `height` high along its top, which the window's layout then leaves free
// (its top margin grows by `height`). Call after the layout is set.
void addWindowHeader(QWidget* window, int height, const WindowButtonImages& images);

}  // namespace zev::views
