#pragma once
// The korvelin program's one window: the app's QML root in a Qt Quick view, titled
// "korvelin", at (10, 10) with 1280 × 720 device-independent pixels, painted in the
// canvas colour until the app draws. It is revealed on its first frame, or after at
// most two seconds when no frame comes, so a view that never renders still shows.

#include "app/app_root.h"
#include "platform/timers.h"
#include "runner/win32/win32_layer.h"

#include <QPoint>
#include <QQuickView>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace korvelin {

class MainWindow {
public:
    static inline const QString title = QStringLiteral("korvelin");
    static constexpr QPoint origin {win32::kWindowOrigin.x, win32::kWindowOrigin.y};
    static constexpr QSize size {win32::kWindowSize.width, win32::kWindowSize.height};
    static constexpr std::chrono::milliseconds revealFallback = win32::kRevealFallback;

    // Keeps the shown window invisible until revealed; the default changes the opacity
    // of an X11 window and leaves other platforms' windows as they are.
    using Reveal = std::function<void(QQuickView&, bool shown)>;

    MainWindow(AppRoot& root, platform::TimerSource& timers, Reveal reveal = {});
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the view for the QML root and shows it hidden until the first frame.
    // False, with the failure line on standard error, when the root cannot be created.
    bool open(const QUrl& rootQml);

    QQuickView& view() { return *m_view; }
    bool revealed() const { return m_once.revealed(); }

private:
    AppRoot& m_root;
    platform::TimerSource& m_timers;
    Reveal m_reveal;
    std::unique_ptr<QQuickView> m_view;
    platform::TimerHandle m_fallback;
    win32::FirstFrameReveal m_once;
};

} // namespace korvelin
