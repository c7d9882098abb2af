/*
 * Serves photo bytes to QML as images under keys made from their content. PhotoLibrary::urlFor()
 * puts the bytes into a PhotoByteStore under their SHA-1 and returns a URL with that key;
 * PhotoImageProvider later looks the bytes up, decodes them on the thread pool and caches the
 * result per key and box. The store and the provider's State are held by shared pointers and guard
 * their data with a mutex each, because requests and decodes can run on different threads.
 */
#include "ui/components/core/photo_provider.h"

#include "ui/components/photo_decode.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QQuickTextureFactory>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace korvelin {

namespace {

// A sha-1 in lower-case hex, as the library makes them; anything else is not looked up.
bool isPhotoKey(const QString& id)
{
    return id.size() == 40 && std::all_of(id.cbegin(), id.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// The answer to one request: a picture known at once, an error, or a decode on the pool.
class PhotoResponse : public QQuickImageResponse {
public:
    explicit PhotoResponse(QImage image)
        : m_image(std::move(image))
    {
        finishLater();
    }
    explicit PhotoResponse(const char* error)
        : m_error(QString::fromLatin1(error))
    {
        finishLater();
    }
    explicit PhotoResponse(const QFuture<QImage>& decode)
    {
        // The watcher lives on this response's thread: a response deleted before the
        // decode ends simply hears nothing.
        connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, [this] {
            m_image = m_watcher.result();
            if (m_image.isNull())
                m_error = QStringLiteral("photo does not decode");
            emit finished();
        });
        // Set after the connection is made, so the end of a decode that is already done is not
        // missed.
        m_watcher.setFuture(decode);
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    // The reader connects to finished() only after the response is returned.
    void finishLater()
    {
        QMetaObject::invokeMethod(
            this, [this] { emit finished(); }, Qt::QueuedConnection);
    }

    QImage m_image;
    QString m_error;
    QFutureWatcher<QImage> m_watcher;
};

} // namespace

// At least 1, so the entry just added survives the trimming in add().
PhotoByteStore::PhotoByteStore(int capacity)
    : m_capacity(std::max(capacity, 1))
{ }

QString PhotoByteStore::add(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // Hashed before the lock is taken, so other threads do not wait for it.
    const QString key = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    const std::scoped_lock lock(m_mutex);
    if (const auto found = m_entries.find(key); found != m_entries.end()) {
        touch(found->at);
        return key;
    }
    // The list comes first, because the entry stores its iterator into it.
    m_order.push_front(key);
    m_entries.insert(key, Entry {bytes, m_order.begin()});
    // Drops the least recently used: with capacity 2 and A, B, C added in turn, A goes. The map
    // entry is removed first, as its key is read from the list's end.
    while (m_entries.size() > m_capacity) {
        m_entries.remove(m_order.back());
        m_order.pop_back();
    }
    return key;
}

QByteArray PhotoByteStore::find(const QString& key)
{
    const std::scoped_lock lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return {};
    touch(found->at);
    return found->bytes;
}

int PhotoByteStore::size() const
{
    const std::scoped_lock lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

void PhotoByteStore::touch(std::list<QString>::iterator at)
{
    // splice moves the node without invalidating iterators, so the position stored in each entry
    // stays valid.
    m_order.splice(m_order.begin(), m_order, at);
}

PhotoLibrary::PhotoLibrary(QObject* parent, int capacity)
    : QObject(parent)
    , m_store(std::make_shared<PhotoByteStore>(capacity))
{ }

QString PhotoLibrary::urlFor(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // Views ask again for the same photos on every change of what shows them; comparing
    // with the recent ones costs far less than hashing the bytes again.
    for (auto recent = m_recent.begin(); recent != m_recent.end(); ++recent) {
        if (!recent->bytes.isSharedWith(bytes) && recent->bytes != bytes)
            continue;
        // find() also marks the photo as used, so one that is asked for again moves away from the
        // end where the store drops entries.
        if (!m_store->find(recent->key).isEmpty())
            return urlPrefix + recent->key;
        m_recent.erase(recent); // the store has dropped it: added again below
        break;
    }
    const QString key = m_store->add(bytes);
    m_recent.prepend(Recent {bytes, key});
    if (m_recent.size() > recentCount)
        m_recent.removeLast();
    return urlPrefix + key;
}

QByteArray PhotoLibrary::bytesFor(const QString& id) const
{
    return isPhotoKey(id) ? m_store->find(id) : QByteArray();
}

int PhotoLibrary::size() const
{
    return m_store->size();
}

PhotoLibrary* PhotoLibrary::of(QQmlEngine* engine)
{
    if (engine == nullptr)
        return nullptr;
    const auto* provider = dynamic_cast<PhotoImageProvider*>(engine->imageProvider(PhotoImageProvider::name));
    return provider != nullptr ? provider->library() : nullptr;
}

PhotoImageProvider::State::State(std::shared_ptr<PhotoByteStore> store, int cacheKiB)
    : store(std::move(store))
    , decoded(std::max(cacheKiB, 1))
{ }

PhotoImageProvider::PhotoImageProvider(PhotoLibrary& library, int cacheKiB)
    : m_state(std::make_shared<State>(library.store(), cacheKiB))
    , m_library(&library)
{ }

QSize PhotoImageProvider::boxFor(QSize requested)
{
    const bool width = requested.width() > 0;
    const bool height = requested.height() > 0;
    if (!width && !height)
        return defaultBox;
    // A side not given is set to maxPhotoPixels: 200 x 0 becomes 200 by that maximum.
    return {width ? requested.width() : maxPhotoPixels, height ? requested.height() : maxPhotoPixels};
}

QQuickImageResponse* PhotoImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    if (!isPhotoKey(id))
        return new PhotoResponse("unknown photo");
    QByteArray bytes = m_state->store->find(id);
    if (bytes.isEmpty())
        return new PhotoResponse("unknown photo");
    const QSize box = boxFor(requestedSize);
    QString key =
        id + QLatin1Char('/') + QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height());
    // Held to the end of the function: the decode needs the same mutex to remove itself from
    // running, so it cannot do that before it is inserted below. Otherwise a finished decode could
    // stay listed there.
    const std::scoped_lock lock(m_state->mutex);
    if (const QImage* cached = m_state->decoded.object(key))
        return new PhotoResponse(*cached);
    // A decode of the same picture still running serves this request too.
    if (const auto running = m_state->running.constFind(key); running != m_state->running.cend())
        return new PhotoResponse(*running);
    // The task holds its own reference to the state and the bytes, so it can end after the
    // provider is gone.
    const QFuture<QImage> decode =
        QtConcurrent::run(QThreadPool::globalInstance(), [state = m_state, bytes = std::move(bytes), box, key] {
            ++state->decodes;
            QImage image = decodeThumbnail(bytes, box);
            const std::scoped_lock done(state->mutex);
            // A failed decode is not cached, so a later request tries again.
            if (!image.isNull()) {
                // Cost in KiB, plus 1 so that small images count too: 262144 bytes give 257.
                // QCache discards an image that costs more than the whole cache, but it is still
                // returned to the waiting requests.
                const qsizetype cost = image.sizeInBytes() / 1024 + 1;
                state->decoded.insert(key, new QImage(image), cost);
            }
            // Done under the same lock as the insert, so another request finds the decoded picture
            // either running or cached, not in between.
            state->running.remove(key);
            return image;
        });
    m_state->running.insert(key, decode);
    return new PhotoResponse(decode);
}

void installPhotoProvider(QQmlEngine& engine, PhotoLibrary& library)
{
    // A provider already there goes, so installing again takes the new library.
    engine.removeImageProvider(PhotoImageProvider::name);
    engine.addImageProvider(PhotoImageProvider::name, new PhotoImageProvider(library));
}

PhotoUrls::PhotoUrls(QQmlEngine* engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{ }

QString PhotoUrls::urlFor(const QByteArray& bytes) const
{
    // Looked up on each call, so a library installed later is picked up.
    PhotoLibrary* library = PhotoLibrary::of(m_engine);
    return library != nullptr ? library->urlFor(bytes) : QString();
}

} // namespace korvelin
