// The area frame `VCDlg` (its view `VC_view`) and the window outline `WCDlg`
// (its view `WC_view`): frameless windows kept above the others and shaped
// with masks, so the desktop shows through without a compositor. The frame is
// dragged by its band and sized by its grip; the outline lets clicks through.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "controller/capture_selection.h"

namespace zev::app {

// A frame that stays above other windows but never covers a question or an
// alert: while one is open the frame steps aside, and comes back when the last
// one closes if it is still wanted. Showing and hiding it meanwhile only
// changes whether it comes back.
class GivingWayFrame : public QWidget {
    Q_OBJECT
public:
    explicit GivingWayFrame(Qt::WindowFlags flags);
    void setVisible(bool visible) override;
    // Shown, or to be shown once no question or alert is open.
    bool wanted() const { return wanted_; }

private:
    friend class FramesGiveWay;
    bool wanted_ = false;
};

// `VC_view`: a band 16 pixels wide around the area, with a title strip at the
// top, a grip at the bottom right and a red line just outside the area.
class AreaFrame : public GivingWayFrame {
    Q_OBJECT
public:
    // The smallest frame, and the band around the area.
    static constexpr int kMinSize = 70;
    static constexpr int kBand = 16;

    // `display`: the main display (root coordinates); `areaChanged`: the area
    // inside the red line whenever the frame is drawn, moved or sized.
    AreaFrame(std::function<platform::PixelRect()> display,
              std::function<void(const platform::PixelRect&)> areaChanged);

    // The grip in the frame's own coordinates.
    QRect resizeRect() const;
    // The area inside the red line, in root coordinates.
    platform::PixelRect area() const;
    // Reports the area again (after a screen change).
    void report();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    std::function<platform::PixelRect()> display_;
    std::function<void(const platform::PixelRect&)> areaChanged_;
    enum class Drag { None, Move, Resize, Stopped } drag_ = Drag::None;
    QPoint pressGlobal_;
    QRect pressFrame_;
};

// `WC_view`: a red frame two pixels wide at the window's edge.
class WindowOutline : public GivingWayFrame {
    Q_OBJECT
public:
    WindowOutline();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
};

// The two windows as the capture selection drives them.
class QtCaptureWindows : public controller::CaptureWindows {
public:
    QtCaptureWindows(std::function<platform::PixelRect()> display,
                     std::function<void(const platform::PixelRect&)> areaChanged);
    ~QtCaptureWindows() override;

    void showAreaFrame(const platform::PixelRect& frame) override;
    void hideAreaFrame() override;
    void redrawAreaFrame() override;
    void setOutlineFrame(const platform::PixelRect& frame) override;
    void showOutline() override;
    void hideOutline() override;

    AreaFrame* areaFrame() const { return area_.get(); }
    WindowOutline* outline() const { return outline_.get(); }

private:
    std::function<platform::PixelRect()> display_;
    std::unique_ptr<AreaFrame> area_;
    std::unique_ptr<WindowOutline> outline_;
};

}  // namespace zev::app
