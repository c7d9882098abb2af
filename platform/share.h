#pragma once
// Handing a link to the system's share, behind an interface so tests record what would
// have been shared. A QObject so that screens can take it as a typed QML property.

#include <QList>
#include <QObject>
#include <QUrl>

namespace korvelin::platform {

class Sharer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Fire and forget: a share that fails or that the user cancels changes nothing
    // for the caller.
    virtual void share(const QUrl& link) = 0;
};

// This desktop has no share sheet: the link goes onto the clipboard, as text and as a
// URL list (needs a QGuiApplication).
class ClipboardSharer final : public Sharer {
    Q_OBJECT
public:
    using Sharer::Sharer;
    void share(const QUrl& link) override;
};

// Records every link in the order shared.
class RecordingSharer final : public Sharer {
    Q_OBJECT
public:
    using Sharer::Sharer;
    const QList<QUrl>& shared() const { return m_shared; }
    void share(const QUrl& link) override;

private:
    QList<QUrl> m_shared;
};

} // namespace korvelin::platform
