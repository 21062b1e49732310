// The broadcast window's widgets beyond its buttons: the gateway canvas in
// its scroll area, the open panel, the confirmation window with its preview,
// the release panels and the area frame used for a desktop snapshot.
#pragma once

#include <QObject>

#include <functional>
#include <string>

#include "controller/broadcast_window.h"

class QLabel;
class QTableWidget;
class QWidget;

namespace zev::views {
class VXCanvasView;
}

namespace zev::app {

class AreaFrame;

class QtBroadcastPort : public QObject, public controller::BroadcastWindowPort {
    Q_OBJECT
public:
    // `action` is told the object name of each button used.
    explicit QtBroadcastPort(std::function<void(const std::string&)> action);
    ~QtBroadcastPort() override;

    // Connects the canvas widget of "BCDlg" to the window's canvas.
    void attach(media::CanvasModel& canvas, media::CanvasPresenting& presenting, media::ExtraGateways& extra);
    // Lets go of the canvas before the controller that owns it goes.
    void releaseCanvas();

    void fillCanvas(const std::vector<std::string>& nameList) override;
    std::optional<std::string> chooseJpegFile() override;
    void showPreview(const media::Image32& image) override;
    void setFailList(const std::vector<media::BroadcastTarget>& rows) override;
    platform::PixelRect screenFrame() override;
    void showAreaFrame(const platform::PixelRect& area) override;
    platform::PixelRect captureRange() override;
    void hideAreaFrame() override;
    std::optional<std::pair<int, int>> pointer() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The area frame the window uses (the capture selection's when there is one).
    AreaFrame* areaFrame();

private:
    // Centres `w` on the screen it opens on, kept wholly on it.
    static void centre(QWidget* w);

    views::VXCanvasView* canvasView() const;

    std::function<void(const std::string&)> action_;
    QWidget* check_ = nullptr;
    QLabel* checkImage_ = nullptr;
    QWidget* ok_ = nullptr;
    QWidget* fail_ = nullptr;
    QTableWidget* failTable_ = nullptr;
    AreaFrame* ownArea_ = nullptr;  // our area frame when no other part of the client made one
    QWidget* bcDlg_ = nullptr;
};

}  // namespace zev::app
