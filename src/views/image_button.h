// Buttons drawn only by their images: simple hover buttons that swap their
// image on entry and exit, and the present window's tool and menu buttons,
// which test hits on their image's alpha channel, pass presses on transparent
// pixels on to what lies behind them, and show their own tooltips.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>

namespace zev::views {

// The image with `color` taken off each colour channel: per channel
// d = (int)(256 - 255 x component), result max(0, source - d); alpha unchanged.
// Null for a null image.
QImage darkenedImage(const QImage& image, const QColor& color);

// A button drawn by its named image (the alternate image while pressed) with
// its title centred on it; sized by its image.
class ImageButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString zevImage READ imageName WRITE setImageName)
    Q_PROPERTY(QString zevPressedImage READ alternateImageName WRITE setAlternateImageName)
public:
    explicit ImageButton(QWidget* parent = nullptr);

    // The image shown now, looked up by name as it is set.
    void setImageName(const QString& name);
    const QString& imageName() const { return imageName_; }
    const QImage& image() const { return image_; }
    // The image shown while lit (pressed, or on while the button shows its state).
    void setAlternateImageName(const QString& name);
    const QString& alternateImageName() const { return alternateName_; }
    const QImage& alternateImage() const { return alternate_; }
    // Images for both at once (the controller's and the session's image changes).
    void setImages(const QString& image, const QString& alternate);

    // The colour of the title drawn on the image.
    void setTitleColor(const QColor& c) {
        titleColor_ = c;
        update();
    }
    // Moves the title's box down by `dy` (a title under an image's glyph).
    void setTitleOffset(int dy) {
        titleOffset_ = dy;
        update();
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    // Draws `img` at its natural size at the top-left corner with `opacity`.
    void drawImage(QPainter& p, const QImage& img, qreal opacity) const;
    // The caption centred, `offset` pixels down, in the painter's pen; faded when disabled.
    void drawTitle(QPainter& p, int offset) const;
    // How much of a disabled button's image and caption shows.
    static constexpr qreal kDisabledOpacity = 0.4;

    QColor titleColor_ = Qt::white;
    int titleOffset_ = 0;

private:
    QString imageName_, alternateName_;
    QImage image_, alternate_;
};

// A simple hover button: the entry image while the pointer is over it, the
// exit image otherwise.
class HoverButton : public ImageButton {
    Q_OBJECT
public:
    HoverButton(const QString& exitImage, const QString& entryImage, const QString& pressedImage,
                QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QString exit_, entry_;
};

// The calls the present window's buttons make into the controller.
struct PresentButtonHooks {
    // Pointer on an opaque pixel of tool button `tag`: show `text` as its tooltip.
    std::function<void(int tag, const QString& text)> returnButton;
    // Pointer not on an opaque pixel of tool button `tag`, at `point` in the
    // buttons' parent's coordinates.
    std::function<void(int tag, QPointF point)> returnPoint;
    // True while a full-screen presentation started by the present button runs
    // unpaused (the full-screen button then takes the "1-1" images).
    std::function<bool()> fullScreenRunning;
};

// A button whose hits and hover follow its image's alpha channel, and which
// takes its turn holding the pointer's moves in its window: at most one such
// button of a window holds them, from its entry until its exit; a button
// entered while another holds them claims them at the holder's exit.
class AlphaButton : public ImageButton {
    Q_OBJECT
public:
    AlphaButton(int hitThreshold, QWidget* parent);

    // Alpha of the image pixel under `p` (own coordinates, top-left origin, one
    // pixel per point): 0 outside the image, -1 when it cannot be read (no
    // image or no alpha channel).
    int alphaAt(QPointF p) const;
    // Hit test of a press at `p` (own coordinates): inside the button and
    // alpha above the hit threshold, or the pixel cannot be read.
    bool hitButton(const QPoint& p) const override;
    // True while this button holds its window's pointer moves.
    bool holdsMoves() const;
    // The button of `window` that holds its moves, or nullptr.
    static AlphaButton* moveHolder(const QWidget* window);
    int hitThreshold() const { return threshold_; }

    // The button's on/off state (apart from Qt's checked state).
    bool state() const { return state_; }
    void setState(bool on);
    // Whether the button shows its state (lit while on; darkened while pressed).
    void setShowsState(bool on) {
        showsState_ = on;
        update();
    }
    bool showsState() const { return showsState_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent*) override;

    // A pointer move while this button holds the moves; `p` in own coordinates.
    virtual void hoverMoved(QPointF p) = 0;
    // The pointer left the button (after it gave the moves back).
    virtual void hoverEnded() = 0;
    // Whether the title is drawn on the image.
    virtual bool drawsTitle() const { return false; }

    bool entered_ = false;  // between an entry and its exit

private:
    friend class HoverClaim;
    // The widget under `parentPos` below this one that takes a press there.
    QWidget* widgetBelow(QPoint parentPos) const;
    bool forward(QMouseEvent* e);

    int threshold_;
    bool state_ = false;
    bool showsState_ = false;
    QPointer<QWidget> forwardTo_;  // takes the rest of a press that passed through
};

// One of the ten tool buttons of the present window, by tag.
class PresentToolButton : public AlphaButton {
    Q_OBJECT
    Q_PROPERTY(QString myToolTip READ myToolTip WRITE setMyToolTip)
public:
    static constexpr int kHitThreshold = 25;
    static constexpr int kToolTipThreshold = 4;

    PresentToolButton(int tag, QWidget* parent = nullptr);

    int tag() const { return tag_; }
    const QString& myToolTip() const { return myToolTip_; }
    void setMyToolTip(const QString& t) { myToolTip_ = t; }

    // The tooltip test by position: `p` in the parent's coordinates is inside
    // the button and on a pixel of alpha above 4.
    bool checkPointOnImage(QPointF parentPoint) const;
    // The tooltip decision on a move (`p` own coordinates): alpha above 4
    // hands the tooltip to the controller and answers true, anything else
    // tells it the point (in the parent's coordinates) and answers false.
    bool checkPointOnImageAndReturn(QPointF p);
    // Sets the normal (`normal` true) or hover image for the tag.
    void setButtonImage(bool normal);

    static void setHooks(PresentButtonHooks hooks);
    static const PresentButtonHooks& hooks();
    // The control-highlight colour that darkens a pressed button.
    static QColor highlightColor();

protected:
    void hoverMoved(QPointF p) override;
    void hoverEnded() override;
    bool drawsTitle() const override { return true; }

private:
    friend class AlphaButton;
    int tag_;
    QString myToolTip_;
};

// The present window's menu button.
class PresentMenuButton : public AlphaButton {
    Q_OBJECT
public:
    static constexpr int kHitThreshold = 127;
    // `normal` is its image while the pointer is away, "move-m" its hover image.
    explicit PresentMenuButton(const QString& normal, const QString& pressed, QWidget* parent = nullptr);

protected:
    void hoverMoved(QPointF p) override;
    void hoverEnded() override;

private:
    QString normal_;
};

}  // namespace zev::views
