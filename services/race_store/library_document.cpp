#include "services/race_store/library_document.h"

#include "core/sorell_json/sorell_json.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace korvelin {

// ---- opening ----------------------------------------------------------------------------

std::optional<QString> LibraryDocument::open(const std::optional<QString>& accountId)
{
    library = Library();
    m_archiveJson.clear();
    m_accountId = accountId;
    m_fileUnsafe = false;
    m_fullWriteDue = false;
    m_secondInstance = false;
    m_lock = AccountLock();
    if (!accountId)
        return std::nullopt;
    std::optional<QString> alert;
    // One instance writes an account's files; a second one shows them and writes nothing.
    m_secondInstance = m_storage.lock(*accountId, m_lock) == LibraryStorage::LockResult::heldElsewhere;
    if (!m_secondInstance)
        m_storage.removeStaleTemporaries(*accountId);
    readLibraryFile(*accountId, alert);
    takeCompanion(*accountId, alert);
    return alert;
}

void LibraryDocument::readLibraryFile(const QString& accountId, std::optional<QString>& alert)
{
    std::optional<QString> text;
    try {
        text = m_storage.read(accountId);
    } catch (const std::exception&) {
        setAsideUnreadable(accountId, alert);
        return;
    }
    if (!text)
        return;
    try {
        library = Library::fromJson(parseJson(text->toStdString()));
        m_archiveJson = QList<std::shared_ptr<const std::string>>(library.archive.size());
    } catch (const std::exception&) {
        setAsideUnreadable(accountId, alert);
    }
}

void LibraryDocument::takeCompanion(const QString& accountId, std::optional<QString>& alert)
{
    std::optional<QString> text;
    bool readable = true;
    try {
        text = m_storage.readCompanion(accountId);
    } catch (const std::exception&) {
        readable = false;
    }
    if (readable && !text)
        return;
    std::optional<Race> race;
    try {
        if (text)
            race = Race::fromJson(parseJson(text->toStdString()));
    } catch (const std::exception&) {
        race.reset();
    }
    const std::optional<Race>& current = library.current;
    if (race && current && race->id == current->id) {
        if (race->revision > current->revision) {
            library.current = std::move(race); // the laps since the library was last written
            return;
        }
        if (race->revision == current->revision && *race == *current
            && race->bluetoothTrace == current->bluetoothTrace) {
            // Written into the library already; only its removal did not happen.
            if (!m_secondInstance) {
                try {
                    m_storage.removeCompanion(accountId);
                } catch (const std::exception&) {
                    // It is set aside as older at the next load, or removed by the next write.
                }
            }
            return;
        }
    }
    // Unreadable, another race's or older: kept beside the library, never deleted, since it
    // may hold the only copy of laps.
    if (!m_secondInstance && m_storage.setAsideCompanion(accountId)) {
        alert = companionSetAsideText;
    } else {
        // The first problem found keeps its alert (an unusable account folder, say).
        if (!alert)
            alert = companionUnsafeText;
        m_fileUnsafe = true;
    }
}

void LibraryDocument::setAsideUnreadable(const QString& accountId, std::optional<QString>& alert)
{
    if (m_storage.backup(accountId)) {
        alert = setAsideText;
    } else {
        alert = unreadableText;
        m_fileUnsafe = true;
    }
}

// ---- writing ----------------------------------------------------------------------------

bool LibraryDocument::save(std::optional<QString>& alert)
{
    if (!m_accountId)
        return true;
    if (m_secondInstance) {
        alert = secondInstanceText;
        return false;
    }
    if (m_fileUnsafe) {
        // The file on disk is the only copy of a library we could not read.
        if (!m_storage.backup(*m_accountId)) {
            alert = unreadableText;
            return false;
        }
        m_fileUnsafe = false;
    }
    try {
        const EncodedLibrary encoded = encode();
        m_storage.write(*m_accountId, encoded.parts());
        // The library holds the current race now; an older companion would only be set aside.
        m_storage.removeCompanion(*m_accountId);
        m_fullWriteDue = false;
        return true;
    } catch (const std::exception& error) {
        alert = writeFailurePrefix + QString::fromUtf8(error.what());
        m_fullWriteDue = true;
        return false;
    }
}

bool LibraryDocument::saveRace(bool sameRace, std::optional<QString>& alert)
{
    const bool onlyTheRace = sameRace && library.current && !hasEnded(library.current->phase) && !m_fullWriteDue;
    return onlyTheRace ? saveCurrentRace(alert) : save(alert);
}

bool LibraryDocument::saveCurrentRace(std::optional<QString>& alert)
{
    if (!m_accountId)
        return true;
    if (m_secondInstance) {
        alert = secondInstanceText;
        return false;
    }
    if (m_fileUnsafe || !library.current)
        return save(alert);
    try {
        const std::string text = encodeJson(library.current->toJson(true));
        m_storage.writeCompanion(*m_accountId, {QByteArrayView(text)});
        return true;
    } catch (const std::exception& error) {
        alert = writeFailurePrefix + QString::fromUtf8(error.what());
        m_fullWriteDue = true;
        return false;
    }
}

void LibraryDocument::restore(Snapshot snapshot)
{
    library.current = std::move(snapshot.current);
    library.archive = std::move(snapshot.archive);
    m_archiveJson = std::move(snapshot.archiveJson);
}

void LibraryDocument::putInArchive(const Race& race)
{
    const auto found = std::find_if(library.archive.cbegin(), library.archive.cend(),
                                    [&](const Race& archived) { return archived.id == race.id; });
    if (found == library.archive.cend()) {
        library.archive.prepend(race);
        m_archiveJson.prepend(nullptr);
        return;
    }
    const qsizetype index = found - library.archive.cbegin();
    library.archive[index] = race;
    m_archiveJson[index] = nullptr;
}

QList<QByteArrayView> LibraryDocument::EncodedLibrary::parts() const
{
    static constexpr std::string_view separator = ",";
    const std::string_view text(document);
    QList<QByteArrayView> result;
    result.reserve(races.size() * 2 + 2);
    result.append(QByteArrayView(text.substr(0, archiveAt)));
    for (qsizetype i = 0; i < races.size(); ++i) {
        if (i > 0)
            result.append(QByteArrayView(separator));
        result.append(QByteArrayView(*races.at(i)));
    }
    result.append(QByteArrayView(text.substr(archiveAt)));
    return result;
}

LibraryDocument::EncodedLibrary LibraryDocument::encode()
{
    Library shell = library; // shares its lists until the archive is emptied below
    shell.archive.clear();
    EncodedLibrary encoded;
    encoded.document = encodeJson(shell.toJson());
    // Only the document itself has an archive member; the hidden races always follow it.
    static constexpr std::string_view emptyArchive = R"(,"archive":[],"hiddenRaces":)";
    const std::size_t at = encoded.document.find(emptyArchive);
    if (at == std::string::npos)
        throw std::logic_error("library JSON without its archive member");
    encoded.archiveAt = at + std::string_view(R"(,"archive":[)").size();

    if (m_archiveJson.size() != library.archive.size()) // never expected; encode afresh
        m_archiveJson = QList<std::shared_ptr<const std::string>>(library.archive.size());
    for (qsizetype i = 0; i < library.archive.size(); ++i) {
        if (!m_archiveJson.at(i))
            m_archiveJson[i] = std::make_shared<const std::string>(encodeJson(library.archive.at(i).toJson(true)));
    }
    encoded.races = m_archiveJson;
    return encoded;
}

} // namespace korvelin
