// The korvelin program: makes the platform adapters in their order, the app with its
// services and root, and the window; runs until the window closes.

#include "app/korvelin_app.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "runner/main_window.h"
#include "services/cloud/http_transport.h"

#include <QGuiApplication>
#include <QTimer>

#ifdef Q_OS_WIN
#include "runner/win32/win32_layer.h"

#include <QAbstractNativeEventFilter>
#endif

namespace {

// Test switch: once the first view after the loader is shown, its picture goes to
// this file and the window closes, so a test can see what a user would.
void snapshotWhenSettled(korvelin::MainWindow& window, korvelin::AppRoot& root, const QString& path)
{
    auto take = [&window, path] {
        QTimer::singleShot(1500, &window.view(), [&window, path] {
            window.view().grabWindow().save(path);
            window.view().close();
        });
    };
    if (root.gate() != korvelin::AppRoot::Gate::Loader) {
        take();
        return;
    }
    auto* once = new QObject(&window.view());
    QObject::connect(&root, &korvelin::AppRoot::gateChanged, once, [once, take] {
        delete once;
        take();
    });
}

#ifdef Q_OS_WIN
HWND nativeWindow(QQuickView& view)
{
    return reinterpret_cast<HWND>(view.winId());
}

// The title bar follows the user's light or dark setting when Windows announces a change.
class TitleBarFollower final : public QAbstractNativeEventFilter {
public:
    explicit TitleBarFollower(HWND window)
        : m_window(window)
    { }
    bool nativeEventFilter(const QByteArray& /*type*/, void* message, qintptr* /*result*/) override
    {
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->hwnd == m_window && korvelin::win32::isColorizationChange(msg->message))
            korvelin::win32::applyTitleBarTheme(m_window);
        return false;
    }

private:
    HWND m_window;
};
#endif

int run()
{
    korvelin::trustExtraCertificatesFromEnvironment();
    korvelin::installToolkitTranslations();
    const korvelin::platform::SystemClock clock;
    korvelin::platform::QtTimerSource timers;
    korvelin::KorvelinApp app(clock, timers, korvelin::platformAdapters(clock, timers));
#ifdef Q_OS_WIN
    // Cloaked, the window still renders; it is uncloaked on its first frame.
    korvelin::MainWindow window(
        app.root(), timers, [](QQuickView& view, bool shown) { korvelin::win32::cloak(nativeWindow(view), !shown); });
#else
    korvelin::MainWindow window(app.root(), timers);
#endif
    const QString testRoot = qEnvironmentVariable("KORVELIN_TEST_ROOT_QML");
    if (!window.open(QUrl(testRoot.isEmpty() ? QString::fromLatin1(korvelin::appRootQml) : testRoot)))
        return 1;
#ifdef Q_OS_WIN
    // The frame exactly as the system's own windows are placed: 96-DPI units scaled by
    // the monitor's DPI and truncated, the outer frame rather than the client area.
    const HWND handle = nativeWindow(window.view());
    const korvelin::win32::Point origin {korvelin::MainWindow::origin.x(), korvelin::MainWindow::origin.y()};
    const korvelin::win32::Size size {korvelin::MainWindow::size.width(), korvelin::MainWindow::size.height()};
    korvelin::win32::placeWindow(handle,
                                 korvelin::win32::scaledRect(origin, size, korvelin::win32::monitorDpi(origin)));
    korvelin::win32::applyTitleBarTheme(handle);
    TitleBarFollower follower(handle);
    QGuiApplication::instance()->installNativeEventFilter(&follower);
#endif
    const QString snapshot = qEnvironmentVariable("KORVELIN_TEST_SNAPSHOT");
    if (!snapshot.isEmpty())
        snapshotWhenSettled(window, app.root(), snapshot);
    return QGuiApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    // Before anything of Qt: the console for diagnostics, and COM on this thread.
    const auto process = korvelin::win32::beginProcess();
#endif
    int code = 0;
    {
        QGuiApplication application(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("korvelin"));
        code = run();
    }
#ifdef Q_OS_WIN
    // Only now is every Qt object gone.
    korvelin::win32::endProcess(process);
#endif
    return code;
}
