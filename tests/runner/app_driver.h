#pragma once
// Driving the whole app as a user would: korvelin-service as a program on 127.0.0.1, and
// finding, clicking and typing into the items of the app's window.

#include "tests/support/build_paths.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

namespace korvelin::testing {

// korvelin-service as a program on a free port of 127.0.0.1, its data in a temporary folder.
// (The service tests' helper for this links the service's own code, which the app library
// holds a second copy of; these tests link the app library only.)
class ServiceRun {
public:
    ServiceRun()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM),
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), m_data.path()});
        const QByteArray prefix = "korvelin-service: https://127.0.0.1:";
        while (m_port == 0 && (m_process.waitForReadyRead(20000) || m_process.canReadLine())) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix))
                    m_port = static_cast<quint16>(line.sliced(prefix.size()).chopped(1).toUInt());
            }
        }
    }
    ~ServiceRun()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
    }
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;

    quint16 port() const { return m_port; }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString certificate() const { return m_data.filePath(QStringLiteral("tls-certificate.pem")); }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
};

// The visible item under `root` whose property `name` holds `value`, first in depth order.
inline QQuickItem* findItem(QQuickItem* root, const char* name, const QString& value)
{
    if (root == nullptr || !root->isVisible())
        return nullptr;
    if (root->property(name).toString() == value)
        return root;
    const auto children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, name, value))
            return found;
    }
    return nullptr;
}

// The first object of type T in the item tree under `root`: an item itself or one of
// the objects an item holds (view models declared in QML). Loaders and repeaters make
// their items without the QObject parent that findChildren follows, so this walks the
// visual tree instead; the window's overlay (sheets, menus) is part of it.
template <typename T>
T* findObject(QQuickItem* root)
{
    if (root == nullptr)
        return nullptr;
    if (auto* found = qobject_cast<T*>(root))
        return found;
    const auto objects = root->children();
    for (QObject* object : objects) {
        if (auto* found = qobject_cast<T*>(object))
            return found;
    }
    const auto children = root->childItems();
    for (QQuickItem* child : children) {
        if (T* found = findObject<T>(child))
            return found;
    }
    return nullptr;
}

inline QQuickItem* withText(QQuickView& view, const QString& text)
{
    return findItem(view.contentItem(), "text", text);
}

// The item that assistive technology announces under this name.
inline QQuickItem* named(QQuickItem* root, const QString& name)
{
    if (root == nullptr || !root->isVisible())
        return nullptr;
    const auto objects = root->children();
    for (const QObject* object : objects) {
        if (qstrcmp(object->metaObject()->className(), "QQuickAccessibleAttached") == 0
            && object->property("name").toString() == name)
            return root;
    }
    const auto children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = named(child, name))
            return found;
    }
    return nullptr;
}

// A click at the item's centre; false when there is no item.
inline bool click(QQuickView& view, QQuickItem* item)
{
    if (item == nullptr)
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

// The editable text inside a field.
inline QQuickItem* findInput(QQuickItem* item)
{
    if (item->metaObject()->indexOfProperty("cursorPosition") >= 0)
        return item;
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* input = findInput(child))
            return input;
    }
    return nullptr;
}

// Types into the text field whose placeholder is given, as a user who clicked it would.
inline bool type(QQuickView& view, const QString& placeholder, const QString& text)
{
    QQuickItem* field = findItem(view.contentItem(), "placeholder", placeholder);
    QQuickItem* input = field != nullptr ? findInput(field) : nullptr;
    if (input == nullptr)
        return false;
    input->forceActiveFocus(Qt::MouseFocusReason);
    if (!QTest::qWaitFor([input] { return input->hasActiveFocus(); }))
        return false;
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, &view, Qt::Key_unknown, QString(character), Qt::NoModifier);
    return true;
}

} // namespace korvelin::testing
