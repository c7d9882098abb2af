#pragma once
// The per-account library file and the welcome consent marker on the local disk.
//
// Layout under the root (<support>/Korvelin):
//   accounts/<account id in lower case>/garage.json               the library text
//   accounts/<account id in lower case>/garage-beschaedigt-<id>.json  copies of unreadable files
//   accounts/<account id in lower case>/welcome-v1                "accepted" once the tour was accepted
//   accounts/<account id in lower case>/laufendes-rennen.json     the current race while only it changed
//   accounts/<account id in lower case>/laufendes-rennen-beiseite-<id>.json  companions set aside
//   accounts/<account id in lower case>/.korvelin-sperre          the advisory lock of one app instance
// Every file is replaced through "<file>.<id>.tmp", created exclusively (never through a
// link planted there), written, flushed, renamed over the file, and the folder flushed, so
// a reader finds the whole old or the whole new content even after a power cut. The account
// id must be a UUID: it becomes a folder name.

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace korvelin {

// A failed file operation; what() is a German text naming the operation and the reason.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An advisory lock on an account folder, held until destroyed; one app instance at a time
// writes an account's files.
class AccountLock {
public:
    AccountLock() = default;
    explicit AccountLock(int descriptor)
        : m_descriptor(descriptor)
    { }
    AccountLock(AccountLock&& other) noexcept;
    AccountLock& operator=(AccountLock&& other) noexcept;
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;
    ~AccountLock();

    bool held() const { return m_descriptor >= 0; }

private:
    int m_descriptor = -1;
};

class LibraryStorage {
public:
    // The steps of replacing a file, where a test may inject a failure.
    enum class Step { create, write, flush, rename, flushFolder, remove };

    static inline const QString companionName = QStringLiteral("laufendes-rennen.json");

    // The per-user data folder plus "/Korvelin"; empty when the system names none,
    // which makes every operation fail instead of writing elsewhere.
    static QString defaultRoot();

    // Nothing is created until a file is written.
    explicit LibraryStorage(QString root = defaultRoot());

    const QString& root() const { return m_root; }

    // The library text, or none when the account never saved one. Any other failure,
    // bytes that are not UTF-8 included, throws StorageError.
    std::optional<QString> read(const QString& accountId) const;
    // Replaces the library file in one step; on failure the old file stays as it was,
    // no temporary file is left behind, and StorageError is thrown.
    void write(const QString& accountId, const QString& text) const;
    // The same for a text already in UTF-8, given as parts written one after another, so
    // that a large library needs no copy of itself.
    void write(const QString& accountId, const QList<QByteArrayView>& parts) const;
    // Copies the library file byte for byte beside it under a new name; true when
    // the copy exists.
    bool backup(const QString& accountId) const noexcept;

    // The companion file of the current race: the same rules as the library file.
    std::optional<QString> readCompanion(const QString& accountId) const;
    void writeCompanion(const QString& accountId, const QList<QByteArrayView>& parts) const;
    // Removes the companion file (nothing when there is none); throws StorageError on failure.
    void removeCompanion(const QString& accountId) const;
    // Moves the companion file aside under a new name, never deleting it; true when no
    // companion file is left in its place.
    bool setAsideCompanion(const QString& accountId) const noexcept;
    // Deletes the temporary files that writes ended mid-way (a crash, a kill) left behind.
    // Only while holding the account's lock: another instance's write may be under way otherwise.
    void removeStaleTemporaries(const QString& accountId) const noexcept;

    enum class LockResult { locked, heldElsewhere, failed };
    // Takes the account folder's advisory lock, creating the folder; heldElsewhere when
    // another instance (or another lock in this process) holds it.
    LockResult lock(const QString& accountId, AccountLock& lock) const;

    // True exactly when the consent file holds "accepted".
    QCoro::Task<bool> hasWelcomeConsent(QString accountId) const;
    QCoro::Task<> saveWelcomeConsent(QString accountId) const;

private:
    friend class LibraryStorageTestAccess;

    QString accountFolder(const QString& accountId) const;
    QString companionFile(const QString& accountId) const;
    void replaceFile(const QString& target, const QList<QByteArrayView>& parts) const;
    void store(const QString& path, const QList<QByteArrayView>& parts) const;
    // Throws the injected failure of the step, if any.
    void checkStep(Step step, const QString& path) const;

    QString libraryFile(const QString& accountId) const;
    QString welcomeFile(const QString& accountId) const;

    QString m_root;
    // Fault injection for tests: a step whose call returns a reason fails with it. The path is
    // the temporary file's for Step::create, else the file's being replaced or removed.
    std::function<std::optional<QString>(Step step, const QString& path)> m_failStep;
};

} // namespace korvelin
