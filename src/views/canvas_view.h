// The gateway canvas of the broadcast window: draws the canvas model's items
// (icon, selection background, two-line label), keeps its size fitted to
// them inside its scroll area, and hands clicks to the model's click rules.
#pragma once

#include <QColor>
#include <QWidget>

#include "media/canvas_model.h"

class QAbstractButton;

namespace zev::views {

class VXCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit VXCanvasView(QWidget* parent = nullptr);
    ~VXCanvasView() override;

    // The model drawn, and what its clicks act on (none: clicks only select).
    void attach(media::CanvasModel* model, media::CanvasPresenting* presenting, media::ExtraGateways* extra);
    media::CanvasModel* model() const { return model_; }

    // The send buttons whose images follow the selection (not owned).
    void set_senddesk(QAbstractButton* b) { senddesk_ = b; }
    void set_sendfile(QAbstractButton* b) { sendfile_ = b; }

    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& c);
    QColor itemLabelColor() const { return labelColor_; }
    void setItemLabelColor(const QColor& c);
    bool shouldAddShadowToText() const { return shadow_; }
    void setShouldAddShadowToText(bool on) { shadow_ = on; }

    // The gateway icon scaled to `itemWidth` square ("1-off_09").
    static QImage gatewayIcon(int itemWidth);
    // Fills the model from the gateways' "name\naddress" entries.
    void addServers(const std::vector<std::string>& nameList);
    // Sizes the view to its items and its scroll area's visible part, then redraws.
    void recalculateFrameSize();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applySendButtons(const media::SendButtonImages& images);

    media::CanvasModel* model_ = nullptr;
    media::CanvasPresenting* presenting_ = nullptr;
    media::ExtraGateways* extra_ = nullptr;
    QAbstractButton* senddesk_ = nullptr;
    QAbstractButton* sendfile_ = nullptr;
    QColor background_{255, 255, 255};
    QColor labelColor_{0, 0, 0};
    bool shadow_ = false;
    bool resizing_ = false;
};

}  // namespace zev::views
