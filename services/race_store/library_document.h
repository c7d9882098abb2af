#pragma once
// The library of the selected account as the store holds it and writes it: the document,
// the encoded text of its archived races, and its two files, the library and the companion
// file of the current race. A write that fails leaves the files as they were and the caller
// puts back what it changed (snapshot and restore).

#include "core/race/race.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/library.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace korvelin {

class LibraryDocument {
public:
    static inline const QString unreadableText =
        QStringLiteral("Lokaler Speicher konnte nicht gelesen oder gesichert werden.");
    static inline const QString setAsideText =
        QStringLiteral("Lokaler Speicher konnte nicht gelesen werden. Eine Sicherung der Datei wurde angelegt.");
    static inline const QString writeFailurePrefix = QStringLiteral("Lokaler Speicher: ");
    static inline const QString companionSetAsideText =
        QStringLiteral("Die Aufzeichnung des laufenden Rennens passte nicht zur Bibliothek und wurde "
                       "beiseitegelegt. Eine Sicherung der Datei liegt im Kontoordner.");
    static inline const QString companionUnsafeText =
        QStringLiteral("Die Aufzeichnung des laufenden Rennens konnte weder übernommen noch gesichert werden.");
    static inline const QString secondInstanceText =
        QStringLiteral("Diese Garage ist bereits in einem anderen Korvelin-Fenster geöffnet. "
                       "Änderungen werden hier nicht gespeichert.");

    explicit LibraryDocument(LibraryStorage& storage)
        : m_storage(storage)
    { }

    // Edited in place by the store, then saved.
    Library library;

    // Switches to another account's files (none: an empty library kept in memory only):
    // takes the account's lock, removes stale temporaries, reads the library and a newer
    // companion. Gives the alert for what it found wrong.
    std::optional<QString> open(const std::optional<QString>& accountId);
    // Another instance holds the account's lock: this one shows the library and writes nothing.
    bool secondInstance() const { return m_secondInstance; }

    // Writes the whole library, then removes the companion file. False, with the alert
    // set, on failure.
    bool save(std::optional<QString>& alert);
    // Writes what a change of the current race needs: for a step of the same race (not
    // ended) only the companion file, else the whole library. After a failed write the next
    // one writes the whole library, whatever the failure left of the files.
    bool saveRace(bool sameRace, std::optional<QString>& alert);

    // Replaces the archived race with the same id in place, else inserts it at the front.
    void putInArchive(const Race& race);

    // What a commit may change, to put back when its write fails.
    struct Snapshot {
        std::optional<Race> current;
        QList<Race> archive;
        QList<std::shared_ptr<const std::string>> archiveJson;
    };
    Snapshot snapshot() const { return {library.current, library.archive, m_archiveJson}; }
    void restore(Snapshot snapshot);

private:
    // The library as compact JSON in UTF-8, byte for byte the encoding of Library::toJson(),
    // in parts: the document with an empty archive, and the archived races' texts to go
    // into it. Kept apart so that a large archive is neither copied nor converted per save.
    struct EncodedLibrary {
        std::string document;
        std::size_t archiveAt = 0; // inside the archive's brackets
        QList<std::shared_ptr<const std::string>> races;

        QList<QByteArrayView> parts() const;
    };
    // Encodes the library, reusing the text of archived races encoded before.
    EncodedLibrary encode();
    bool saveCurrentRace(std::optional<QString>& alert);
    void readLibraryFile(const QString& accountId, std::optional<QString>& alert);
    // A companion file of the current race with a higher revision replaces it; any other
    // companion file is set aside with the alert.
    void takeCompanion(const QString& accountId, std::optional<QString>& alert);
    // A library file that could not be read or decoded: set aside before anything overwrites it.
    void setAsideUnreadable(const QString& accountId, std::optional<QString>& alert);

    LibraryStorage& m_storage;
    std::optional<QString> m_accountId;
    // The encoded JSON of each archived race, index for index with the archive; an empty
    // slot is filled at the next save. Archived races change only through the store, so a
    // full save during a race encodes little more than the current race.
    QList<std::shared_ptr<const std::string>> m_archiveJson;
    // The account's file could be neither read nor copied aside: it must not be replaced.
    bool m_fileUnsafe = false;
    // A write failed: the next commit writes the library, not only the companion file.
    bool m_fullWriteDue = false;
    bool m_secondInstance = false;
    AccountLock m_lock;
};

} // namespace korvelin
