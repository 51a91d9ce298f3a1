#ifndef HXWATERMARKCONTROLLER_H
#define HXWATERMARKCONTROLLER_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

class HXContext;
class HXDesktopWatch;
class HXWaterMarkWidget;
class QWidget;

// The watermark the controller asks for: a window over each screen where a
// compositing manager can blend them, else one drawn over the main window's
// content. Built from the context's watermark record; built again a moment
// after the screens or the record change, so that a burst of changes builds
// once, and at once when the compositing manager comes or goes, since
// windows over the screens that nothing blends turn the screen black.
class HXWatermarkController : public QObject {
    Q_OBJECT

public:
    // host carries the in-window watermark and parents the controller;
    // desktop tells whether something composites and when windows restack.
    HXWatermarkController(HXContext &context, HXDesktopWatch &desktop, QWidget *host);
    ~HXWatermarkController() override;

    // Builds the watermark the record asks for, if any.
    void Build();
    // Removes every watermark and builds again after a short delay.
    void Rebuild();
    // Removes the screen-wide windows; the in-window one goes with its host.
    void ClearScreens();

    QList<HXWaterMarkWidget *> ScreenWatermarks() const;
    HXWaterMarkWidget *WindowWatermark() const;

protected:
    // Keeps the in-window watermark as large as its host.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ClearWindow();
    void OnCompositingChanged(bool compositing);
    void RaiseScreens();

    HXContext &context_;
    QWidget *const host_;
    HXDesktopWatch &desktop_;
    QTimer delay_;
    // Top-level windows: no parent deletes them.
    std::vector<std::unique_ptr<HXWaterMarkWidget>> screens_;
    QPointer<HXWaterMarkWidget> window_;
};

#endif // HXWATERMARKCONTROLLER_H
