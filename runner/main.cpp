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
    if (root.gate() != korvelin::AppRoot::Gate::loader) {
        take();
        return;
    }
    auto* once = new QObject(&window.view());
    QObject::connect(&root, &korvelin::AppRoot::gateChanged, once, [once, take] {
        delete once;
        take();
    });
}

int run()
{
    korvelin::trustExtraCertificatesFromEnvironment();
    korvelin::installToolkitTranslations();
    const korvelin::platform::SystemClock clock;
    korvelin::platform::QtTimerSource timers;
    korvelin::KorvelinApp app(clock, timers, korvelin::platformAdapters(clock, timers));
    korvelin::MainWindow window(app.root(), timers);
    const QString testRoot = qEnvironmentVariable("KORVELIN_TEST_ROOT_QML");
    if (!window.open(QUrl(testRoot.isEmpty() ? QString::fromLatin1(korvelin::appRootQml) : testRoot)))
        return 1;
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
