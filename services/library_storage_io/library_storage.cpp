/*
 * Stores one account's library, its current-race companion and its welcome marker as files in the
 * account's own folder, and hands out the lock on that folder. Paths start in accountFolder, which
 * checks the id before it becomes part of a path. Text reads go through readBytes and a strict
 * UTF-8 decoder; writes go through store, which makes the folder and lets replaceFile swap in the
 * new content. Failures travel as StorageError, which the noexcept functions and lock turn into a
 * plain result. Reading and writing take no lock themselves, so a caller acquires it first and
 * keeps the AccountLock alive meanwhile.
 */
#include "services/library_storage_io/library_storage.h"

#include "core/sorell_json/sorell_json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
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
    // ENOENT also covers a missing account folder, so an account that never saved anything reads
    // as none. Other reasons, such as a denied folder, must not look like that, or a caller would
    // take an existing library for a new one.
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
    // readAll returns what it got even when reading broke off, so only the error state tells a
    // cut-off file from a whole one.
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
    // The decoding runs in this conversion to QString, so hasError tells something only after it.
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
    // mkdir sets the owner-only mode at creation, leaving no moment with wider rights. A folder
    // that is already there keeps the mode it has.
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
        const int code = errno;
        // EEXIST is the normal case from the second write on. If a plain file holds the name, the
        // message gives ENOTDIR instead, since "file exists" would not explain the failure.
        if (code != EEXIST || !QFileInfo(folder).isDir())
            fail(QStringLiteral("Ordner „%1“ konnte nicht angelegt werden: %2")
                     .arg(folder, osReason(code == EEXIST ? ENOTDIR : code)));
    }
}

// Flushes the folder's entries (a rename in it) to the disk; the reason on failure.
std::optional<QString> flushFolder(const QString& folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return osReason(errno);
    const int flushed = ::fsync(descriptor);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    return flushed == 0 ? std::nullopt : std::optional(osReason(error));
}

// Deletes the temporary file on every way out except a successful rename.
class TemporaryFile {
public:
    explicit TemporaryFile(QString path)
        : m_path(std::move(path))
    { }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        // m_created guards a foreign file: when the exclusive open fails because the name is
        // taken, that file is not ours to delete. After the rename the temporary name no longer
        // exists.
        if (m_created && !m_renamed)
            QFile::remove(m_path);
    }
    const QString& path() const { return m_path; }
    void created() { m_created = true; }
    void renamed() { m_renamed = true; }

private:
    QString m_path;
    bool m_created = false;
    bool m_renamed = false;
};

bool isTemporaryName(const QString& name)
{
    return name.endsWith(QStringLiteral(".tmp"));
}

} // namespace

// ---- AccountLock ----------------------------------------------------------------------

AccountLock::AccountLock(AccountLock&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{ }

AccountLock& AccountLock::operator=(AccountLock&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep its number, which
    // the system may hand to another file.
    if (this != &other) {
        // A lock already held here ends before the new one is taken over.
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

AccountLock::~AccountLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor); // ends the lock
}

// ---- writing ----------------------------------------------------------------------------

void LibraryStorage::checkStep(Step step, const QString& path) const
{
    if (!m_failStep)
        return;
    // Runs ahead of the real call, so an injected failure leaves by the same exception and the
    // same cleanup as a real one.
    if (const std::optional<QString> reason = m_failStep(step, path))
        failWriting(path, *reason);
}

// Writes "<target>.<new id>.tmp", created exclusively and without following a link, flushes
// it, renames it over the target (which replaces an existing file in one step, where
// QFile::rename would refuse) and flushes the folder, so the rename survives a power cut.
void LibraryStorage::replaceFile(const QString& target, const QList<QByteArrayView>& parts) const
{
    // The temporary file lies in the target's folder because rename works only within one file
    // system. The suffix must match isTemporaryName, or leftovers of a crash would never be found.
    TemporaryFile temporary(target + u'.' + newId() + QStringLiteral(".tmp"));
    checkStep(Step::create, temporary.path());
    const int descriptor = ::open(QFile::encodeName(temporary.path()).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        failWriting(target, osReason(errno));
    // Set as soon as the file exists, so that each later throw deletes it.
    temporary.created();
    // Declared after the temporary, so on a throw the handle is closed before the file is removed.
    QFile file;
    // Unbuffered, so a write error shows at the write itself and no bytes wait in QFile when fsync
    // runs. A failed open has not taken over the descriptor, which is why it is closed by hand.
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        failWriting(target, file.errorString());
    }
    checkStep(Step::write, target);
    for (const QByteArrayView bytes : parts) {
        // A short write sets no error; writing the rest again brings the reason (disk full, say).
        for (qint64 written = 0; written < bytes.size();) {
            // With 10 bytes and a first write of 6, the next turn writes the remaining 4 from
            // offset 6. A result of 0 counts as failure too, since the loop would otherwise never
            // end.
            const qint64 step = file.write(bytes.data() + written, bytes.size() - written);
            if (step <= 0)
                failWriting(target, file.errorString());
            written += step;
        }
    }
    checkStep(Step::flush, target);
    // The content must reach the disk before the rename does; in the other order a power cut could
    // leave the target's name on an empty or partial file.
    if (::fsync(file.handle()) != 0)
        failWriting(target, osReason(errno));
    file.close();
    if (file.error() != QFileDevice::NoError)
        failWriting(target, file.errorString());
    checkStep(Step::rename, target);
    if (std::rename(QFile::encodeName(temporary.path()).constData(), QFile::encodeName(target).constData()) != 0)
        failWriting(target, osReason(errno));
    temporary.renamed();
    checkStep(Step::flushFolder, target);
    if (const std::optional<QString> reason = flushFolder(QFileInfo(target).path()))
        failWriting(target, *reason);
}

void LibraryStorage::store(const QString& path, const QList<QByteArrayView>& parts) const
{
    makeAccountFolder(QFileInfo(path).path());
    replaceFile(path, parts);
}

QString LibraryStorage::defaultRoot()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return support.isEmpty() ? QString() : support + QStringLiteral("/Korvelin");
}

LibraryStorage::LibraryStorage(QString root)
    : m_root(std::move(root))
{ }

QString LibraryStorage::accountFolder(const QString& accountId) const
{
    // An empty root would otherwise turn into "/accounts/…" at the top of the file system.
    if (m_root.isEmpty())
        fail(QStringLiteral("Kein Ordner für Anwendungsdaten gefunden"));
    // The id becomes a folder name: anything but a UUID could lead outside the root.
    if (!isUuid(accountId))
        fail(QStringLiteral("Ungültige Konto-ID für den lokalen Speicher: „%1“").arg(accountId));
    // Lower case gives one folder per account, however the id is spelled, also on file systems
    // that tell case apart.
    return m_root + QStringLiteral("/accounts/") + accountId.toLower();
}

QString LibraryStorage::libraryFile(const QString& accountId) const
{
    return accountFolder(accountId) + QStringLiteral("/garage.json");
}

QString LibraryStorage::welcomeFile(const QString& accountId) const
{
    return accountFolder(accountId) + QStringLiteral("/welcome-v1");
}

std::optional<QString> LibraryStorage::read(const QString& accountId) const
{
    return readText(libraryFile(accountId));
}

void LibraryStorage::write(const QString& accountId, const QString& text) const
{
    // The parts are only views, so this array has to live until store returns.
    const QByteArray bytes = text.toUtf8();
    store(libraryFile(accountId), {bytes});
}

void LibraryStorage::write(const QString& accountId, const QList<QByteArrayView>& parts) const
{
    store(libraryFile(accountId), parts);
}

QString LibraryStorage::companionFile(const QString& accountId) const
{
    return accountFolder(accountId) + u'/' + companionName;
}

std::optional<QString> LibraryStorage::readCompanion(const QString& accountId) const
{
    return readText(companionFile(accountId));
}

void LibraryStorage::writeCompanion(const QString& accountId, const QList<QByteArrayView>& parts) const
{
    store(companionFile(accountId), parts);
}

void LibraryStorage::removeCompanion(const QString& accountId) const
{
    const QString path = companionFile(accountId);
    checkStep(Step::remove, path);
    // A file that is already gone counts as removed, and with no entry changed there is nothing to
    // flush.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        if (error != ENOENT)
            failWriting(path, osReason(error));
        return;
    }
    if (const std::optional<QString> reason = flushFolder(QFileInfo(path).path()))
        failWriting(path, *reason);
}

bool LibraryStorage::setAsideCompanion(const QString& accountId) const noexcept
{
    try {
        const QString path = companionFile(accountId);
        const QString aside =
            QFileInfo(path).path() + QStringLiteral("/laufendes-rennen-beiseite-") + newId() + QStringLiteral(".json");
        // The new id keeps companions set aside earlier from being overwritten. ENOENT is a
        // success, as no companion is in place.
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
            return errno == ENOENT;
        // flushFolder returns a reason only on failure, so none means true. The result can be
        // false although the file has already moved.
        return !flushFolder(QFileInfo(path).path());
    } catch (...) {
        return false;
    }
}

void LibraryStorage::removeStaleTemporaries(const QString& accountId) const noexcept
{
    try {
        const QString folder = accountFolder(accountId);
        // Hidden and System widen the listing to dot files and to entries such as broken links.
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            if (isTemporaryName(name))
                ::unlink(QFile::encodeName(folder + u'/' + name).constData()); // a link goes, not its target
        }
    } catch (...) {
        // Nothing to clean where there is no folder.
    }
}

LibraryStorage::LockResult LibraryStorage::lock(const QString& accountId, AccountLock& lock) const
{
    try {
        const QString folder = accountFolder(accountId);
        makeAccountFolder(folder);
        // O_CLOEXEC matters for the lock: a started program would inherit the descriptor and keep
        // the folder locked after this process closed its own. Unlocking leaves the file in place,
        // so later instances lock the same one.
        const int descriptor = ::open(QFile::encodeName(folder + QStringLiteral("/.korvelin-sperre")).constData(),
                                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (descriptor < 0)
            return LockResult::failed;
        // Owns the descriptor from here on, so a refused lock closes it on return. The caller's
        // lock is touched only on success.
        AccountLock held(descriptor);
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? LockResult::heldElsewhere : LockResult::failed;
        lock = std::move(held);
        return LockResult::locked;
    } catch (const StorageError&) {
        return LockResult::failed;
    }
}

bool LibraryStorage::backup(const QString& accountId) const noexcept
{
    try {
        const QString source = libraryFile(accountId);
        // Raw bytes, not readText: a file that is not valid UTF-8 can still be copied. No folder
        // is made, since the source was just read from it.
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
    const std::optional<QString> text = readText(welcomeFile(accountId));
    // The comparison is exact: a missing file, or "accepted" followed by a line break, gives
    // false.
    co_return text&&* text == u"accepted";
}

QCoro::Task<> LibraryStorage::saveWelcomeConsent(QString accountId) const
{
    // Being a coroutine, this hands a StorageError to whoever awaits the task instead of throwing
    // it from the call.
    store(welcomeFile(accountId), {QByteArrayView("accepted")});
    co_return;
}

} // namespace korvelin
