#include "runner/main_window.h"

#include "platform/debug_log.h"
#include "ui/components/core/photo_provider.h"
#include "ui/theme/appearance.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>

namespace korvelin {

namespace {

// Only X11 windows take an opacity; elsewhere the window shows at once in the canvas colour.
void changeOpacity(QQuickView& view, bool shown)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        view.setOpacity(shown ? 1.0 : 0.0);
}

} // namespace

MainWindow::MainWindow(AppRoot& root, platform::TimerSource& timers, Reveal reveal)
    : m_root(root)
    , m_timers(timers)
    , m_reveal(reveal ? std::move(reveal) : Reveal(changeOpacity))
    , m_once([this] {
        m_fallback.cancel();
        m_reveal(*m_view, true);
    })
{ }

MainWindow::~MainWindow()
{
    m_fallback.cancel();
    // The view and its engine go before the services they show.
    m_view.reset();
}

bool MainWindow::open(const QUrl& rootQml)
{
    m_view = std::make_unique<QQuickView>();
    m_view->setTitle(title);
    m_view->setColor(profileCanvas(m_root.profile()));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // One photo library for every screen, owned by the engine.
    installPhotoProvider(*m_view->engine(), *new PhotoLibrary(m_view->engine()));
    m_view->setInitialProperties({{QStringLiteral("root"), QVariant::fromValue(&m_root)}});
    m_view->setSource(rootQml);
    if (m_view->status() != QQuickView::Ready || m_view->rootObject() == nullptr) {
        for (const auto& error : m_view->errors())
            qCWarning(lcPlatform).noquote() << error.toString();
        m_view.reset();
        win32::reportViewFailure();
        return false;
    }
    m_view->resize(size);
    m_view->setFramePosition(origin);
    m_reveal(*m_view, false);
    // The render loop may swap on its own thread: reveal on the window's thread.
    QObject::connect(
        m_view.get(), &QQuickWindow::frameSwapped, m_view.get(), [this] { m_once.frameDrawn(); }, Qt::QueuedConnection);
    m_fallback = m_timers.singleShot(revealFallback, [this] {
        if (!m_once.revealed())
            qCWarning(lcPlatform) << "No frame drawn within" << revealFallback.count() << "ms; showing the window";
        m_once.fallbackElapsed();
    });
    m_view->show();
    return true;
}

} // namespace korvelin
