#pragma once
// Photos shown through one image provider per QML engine: "image://photos/<sha-1>".
//
// The app's views get photos as bytes (driver photos, garage photos). Handing them
// to an Image as a stable URL means the same bytes never reload, and each picture is
// decoded once per display size, off the UI thread.
//
// Ownership: the app makes the library as a child of its engine and installs the
// provider right after making the engine (runner/main_window.cpp), so every screen
// shares both. The provider shares the library's byte store, so whichever of the two
// goes first, a decode still running finds its bytes. A view model reaches the
// library with PhotoLibrary::of(qmlEngine(this)); QML uses the PhotoUrls singleton.

#include <QByteArray>
#include <QCache>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace korvelin {

// A bounded byte store keyed by the bytes' sha-1 in hex; the least recently used set
// goes first. Thread-safe: the provider reads it from its worker threads.
class PhotoByteStore {
public:
    explicit PhotoByteStore(int capacity);

    // Stores the bytes (or marks them used) and returns their key; "" for no bytes.
    QString add(const QByteArray& bytes);
    // The bytes under the key, marked used; empty when unknown or dropped.
    QByteArray find(const QString& key);
    int size() const;

private:
    void touch(std::list<QString>::iterator at);

    mutable std::mutex m_mutex;
    int m_capacity;
    std::list<QString> m_order; // most recently used first
    struct Entry {
        QByteArray bytes;
        std::list<QString>::iterator at;
    };
    QHash<QString, Entry> m_entries;
};

class PhotoLibrary : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes one photo library per engine.")
public:
    static constexpr int defaultCapacity = 256;
    static inline const QString urlPrefix = QStringLiteral("image://photos/");

    explicit PhotoLibrary(QObject* parent = nullptr, int capacity = defaultCapacity);

    // "image://photos/<hex sha-1>" for the bytes, kept for the provider; "" for no bytes.
    // A set dropped from the store is simply added again by the next call. On the
    // library's own thread (the UI thread).
    Q_INVOKABLE QString urlFor(const QByteArray& bytes);
    // The bytes under a URL's id, "" when unknown. Thread-safe.
    QByteArray bytesFor(const QString& id) const;
    int size() const;

    // The library installed in the engine, or none.
    static PhotoLibrary* of(QQmlEngine* engine);

    const std::shared_ptr<PhotoByteStore>& store() const { return m_store; }

private:
    // The photos asked for last, with their keys; touched on the UI thread only.
    static constexpr qsizetype recentCount = 16;
    struct Recent {
        QByteArray bytes;
        QString key;
    };
    QList<Recent> m_recent;
    std::shared_ptr<PhotoByteStore> m_store;
};

// Decodes library photos at the requested size (Image.sourceSize) with decodeThumbnail on
// the thread pool, keeping decoded pictures in a bounded cache keyed by (hash, size). An
// unknown id or bytes that do not decode answer an error, so the view can fall back.
class PhotoImageProvider : public QQuickAsyncImageProvider {
public:
    static inline const QString name = QStringLiteral("photos");
    // The box for an Image without a sourceSize.
    static constexpr QSize defaultBox {512, 512};
    // Decoded pictures kept, in KiB of pixels.
    static constexpr int defaultCacheKiB = 32 * 1024;

    explicit PhotoImageProvider(PhotoLibrary& library, int cacheKiB = defaultCacheKiB);

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    PhotoLibrary* library() const { return m_library; }
    // How many decodes have run; for tests.
    int decodeCount() const { return m_state->decodes.load(); }

    // The box a request decodes into: the default without a size, one side unbounded
    // (up to the pixel limit) when only the other is given.
    static QSize boxFor(QSize requested);

private:
    struct State {
        explicit State(std::shared_ptr<PhotoByteStore> store, int cacheKiB);
        std::shared_ptr<PhotoByteStore> store;
        std::mutex mutex; // guards decoded and running
        QCache<QString, QImage> decoded;
        QHash<QString, QFuture<QImage>> running; // decodes under way, by key
        std::atomic<int> decodes {0};
    };
    std::shared_ptr<State> m_state;
    QPointer<PhotoLibrary> m_library;
};

// Adds the provider for the library to the engine, which owns it from then on. The
// library must outlive the engine or be owned by it (the app parents it to the engine).
void installPhotoProvider(QQmlEngine& engine, PhotoLibrary& library);

// QML's way to a photo URL: PhotoUrls.urlFor(bytes) through the engine's library; ""
// when no library is installed or the bytes are empty.
class PhotoUrls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit PhotoUrls(QQmlEngine* engine, QObject* parent = nullptr);
    static PhotoUrls* create(QQmlEngine* engine, QJSEngine* /*scriptEngine*/) { return new PhotoUrls(engine); }

    Q_INVOKABLE QString urlFor(const QByteArray& bytes) const;

private:
    QPointer<QQmlEngine> m_engine;
};

} // namespace korvelin
