#pragma once
// The per-account library file and the welcome consent marker on the local disk.
//
// Layout under the root (<support>/Korvelin):
//   accounts/<account id in lower case>/garage.json               the library text
//   accounts/<account id in lower case>/garage-beschaedigt-<id>.json  copies of unreadable files
//   accounts/<account id in lower case>/welcome-v1                "accepted" once the tour was accepted
// Every file is replaced through "<file>.<id>.tmp" and a rename, so a reader finds the whole
// old or the whole new content. The account id must be a UUID: it becomes a folder name.

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace korvelin {

// A failed file operation; what() is a German text naming the operation and the reason.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LibraryStorage {
public:
    // The per-user data folder plus "/Korvelin"; empty when the system names none,
    // which makes every operation fail instead of writing elsewhere.
    static QString defaultRoot();

    // Nothing is created until a file is written.
    explicit LibraryStorage(QString root = defaultRoot());

    const QString& root() const { return _root; }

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

    // True exactly when the consent file holds "accepted".
    QCoro::Task<bool> hasWelcomeConsent(QString accountId) const;
    QCoro::Task<> saveWelcomeConsent(QString accountId) const;

private:
    QString _accountFolder(const QString& accountId) const;
    QString _file(const QString& accountId) const;
    QString _welcomeFile(const QString& accountId) const;

    QString _root;
};

} // namespace korvelin
