#include "services/library_storage_io/library_storage.h"

#include "core/sorell_json/sorell_json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace korvelin {

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw StorageError(text.toStdString());
}

QString osReason(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

[[noreturn]] void failReading(const QString& path, const QString& reason)
{
    fail(QStringLiteral("„%1“ konnte nicht gelesen werden: %2").arg(path, reason));
}

[[noreturn]] void failWriting(const QString& path, const QString& reason)
{
    fail(QStringLiteral("„%1“ konnte nicht geschrieben werden: %2").arg(path, reason));
}

// The file's bytes, or none when nothing exists at the path. Every other failure,
// a folder in the file's place among them, throws.
std::optional<QByteArray> readBytes(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        failReading(path, osReason(error));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failReading(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        failReading(path, file.errorString());
    return bytes;
}

// Decoded strictly: an invalid or cut-off sequence is an error, and a leading byte
// order mark is kept, so the text is exactly what the file holds.
std::optional<QString> readText(const QString& path)
{
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(*bytes);
    if (decoder.hasError())
        failReading(path, QStringLiteral("kein gültiges UTF-8"));
    return text;
}

// Creates the folders above the account folder as usual and the account folder itself
// for its owner only: the library holds names, photos and traces.
void makeAccountFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).path();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(parent).toStdString()), error);
    if (error)
        fail(QStringLiteral("Ordner „%1“ konnte nicht angelegt werden: %2")
                 .arg(parent, QString::fromStdString(error.message())));
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
        const int code = errno;
        if (code != EEXIST || !QFileInfo(folder).isDir())
            fail(QStringLiteral("Ordner „%1“ konnte nicht angelegt werden: %2")
                     .arg(folder, osReason(code == EEXIST ? ENOTDIR : code)));
    }
}

// Writes the parts one after another into a new owner-only file and forces them to the
// disk; the reason on failure.
std::optional<QString> writeDurably(const QString& path, const QList<QByteArrayView>& parts)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return file.errorString();
    for (const QByteArrayView bytes : parts) {
        // A short write sets no error; writing the rest again brings the reason (disk full, say).
        for (qint64 written = 0; written < bytes.size();) {
            const qint64 step = file.write(bytes.data() + written, bytes.size() - written);
            if (step <= 0)
                return file.errorString();
            written += step;
        }
    }
    if (::fsync(file.handle()) != 0)
        return osReason(errno);
    file.close();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return std::nullopt;
}

// Deletes the temporary file on every way out except a successful rename.
class TemporaryFile {
public:
    explicit TemporaryFile(QString path)
        : _path(std::move(path))
    { }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (!_renamed)
            QFile::remove(_path);
    }
    const QString& path() const { return _path; }
    void renamed() { _renamed = true; }

private:
    QString _path;
    bool _renamed = false;
};

// Writes "<target>.<new id>.tmp" and renames it over the target, which replaces an
// existing file in one step (QFile::rename would refuse to).
void replaceFile(const QString& target, const QList<QByteArrayView>& parts)
{
    TemporaryFile temporary(target + u'.' + newId() + QStringLiteral(".tmp"));
    if (const std::optional<QString> reason = writeDurably(temporary.path(), parts))
        failWriting(target, *reason);
    if (std::rename(QFile::encodeName(temporary.path()).constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        failWriting(target, osReason(error));
    }
    temporary.renamed();
}

void storeInAccountFolder(const QString& path, const QList<QByteArrayView>& parts)
{
    makeAccountFolder(QFileInfo(path).path());
    replaceFile(path, parts);
}

} // namespace

QString LibraryStorage::defaultRoot()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return support.isEmpty() ? QString() : support + QStringLiteral("/Korvelin");
}

LibraryStorage::LibraryStorage(QString root)
    : _root(std::move(root))
{ }

QString LibraryStorage::_accountFolder(const QString& accountId) const
{
    if (_root.isEmpty())
        fail(QStringLiteral("Kein Ordner für Anwendungsdaten gefunden"));
    // The id becomes a folder name: anything but a UUID could lead outside the root.
    if (!isUuid(accountId))
        fail(QStringLiteral("Ungültige Konto-ID für den lokalen Speicher: „%1“").arg(accountId));
    return _root + QStringLiteral("/accounts/") + accountId.toLower();
}

QString LibraryStorage::_file(const QString& accountId) const
{
    return _accountFolder(accountId) + QStringLiteral("/garage.json");
}

QString LibraryStorage::_welcomeFile(const QString& accountId) const
{
    return _accountFolder(accountId) + QStringLiteral("/welcome-v1");
}

std::optional<QString> LibraryStorage::read(const QString& accountId) const
{
    return readText(_file(accountId));
}

void LibraryStorage::write(const QString& accountId, const QString& text) const
{
    const QByteArray bytes = text.toUtf8();
    storeInAccountFolder(_file(accountId), {bytes});
}

void LibraryStorage::write(const QString& accountId, const QList<QByteArrayView>& parts) const
{
    storeInAccountFolder(_file(accountId), parts);
}

bool LibraryStorage::backup(const QString& accountId) const noexcept
{
    try {
        const QString source = _file(accountId);
        const std::optional<QByteArray> bytes = readBytes(source);
        if (!bytes)
            return false;
        replaceFile(QFileInfo(source).path() + QStringLiteral("/garage-beschaedigt-") + newId()
                        + QStringLiteral(".json"),
                    {QByteArrayView(*bytes)});
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<bool> LibraryStorage::hasWelcomeConsent(QString accountId) const
{
    const std::optional<QString> text = readText(_welcomeFile(accountId));
    co_return text&&* text == u"accepted";
}

QCoro::Task<> LibraryStorage::saveWelcomeConsent(QString accountId) const
{
    storeInAccountFolder(_welcomeFile(accountId), {QByteArrayView("accepted")});
    co_return;
}

} // namespace korvelin
