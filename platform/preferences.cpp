/*
 * Keeps text and bool values in QSettings or in a hash, each behind a plain and a coroutine
 * interface. The async stores wrap the matching plain store and add failures: the QSettings one
 * syncs after a write and throws on a bad status, the memory one throws while set to fail. Flags
 * are read through text() and parseFlag(), so both kinds of store accept the same spellings. The
 * coroutines contain no co_await, so an operation does not suspend halfway.
 */
#include "platform/preferences.h"

#include <QVariant>

namespace korvelin::platform {

namespace {

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Matches exactly: "True", "1" and an absent value all give none, because an empty optional equals
// neither text.
std::optional<bool> parseFlag(const std::optional<QString>& text)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

} // namespace

Preferences::~Preferences() = default;
AsyncPreferences::~AsyncPreferences() = default;

// ---- SettingsPreferences ------------------------------------------------------

SettingsPreferences::SettingsPreferences()
    : m_settings(QStringLiteral("Korvelin"), QStringLiteral("Korvelin"))
{ }

SettingsPreferences::SettingsPreferences(const QString& iniPath)
    : m_settings(iniPath, QSettings::IniFormat)
{ }

std::optional<QString> SettingsPreferences::text(const QString& key) const
{
    // An ini file hands back text; the native stores of some systems keep a bool typed.
    // Anything else (a list from a hand-edited file) is no text of ours.
    const QVariant value = m_settings.value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
        // A bool becomes "true" or "false" here, just what parseFlag() accepts.
        return value.toString();
    // A missing key ends up here as well, since value() then returns an invalid QVariant.
    default:
        return std::nullopt;
    }
}

void SettingsPreferences::setText(const QString& key, const QString& value)
{
    m_settings.setValue(key, value);
}

std::optional<bool> SettingsPreferences::flag(const QString& key) const
{
    return parseFlag(text(key));
}

void SettingsPreferences::setFlag(const QString& key, bool value)
{
    // Stored as a bool, not through flagText(); text() converts it on reading, whether the storage
    // kept the type or turned it into text.
    m_settings.setValue(key, value);
}

void SettingsPreferences::remove(const QString& key)
{
    m_settings.remove(key);
}

QSettings::Status SettingsPreferences::sync()
{
    // sync() returns nothing itself, so the outcome has to be read from status() afterwards.
    m_settings.sync();
    return m_settings.status();
}

// ---- MemoryPreferences --------------------------------------------------------

std::optional<QString> MemoryPreferences::text(const QString& key) const
{
    const auto found = m_values.constFind(key);
    // Tells an absent key from a stored empty text, which is returned as a value.
    if (found == m_values.constEnd())
        return std::nullopt;
    return *found;
}

void MemoryPreferences::setText(const QString& key, const QString& value)
{
    m_values.insert(key, value);
}

std::optional<bool> MemoryPreferences::flag(const QString& key) const
{
    return parseFlag(text(key));
}

void MemoryPreferences::setFlag(const QString& key, bool value)
{
    // Stored as text, so text() on a flag answers "true" or "false" as the QSettings store does.
    m_values.insert(key, flagText(value));
}

void MemoryPreferences::remove(const QString& key)
{
    m_values.remove(key);
}

// ---- SettingsAsyncPreferences -------------------------------------------------

SettingsAsyncPreferences::SettingsAsyncPreferences() = default;

SettingsAsyncPreferences::SettingsAsyncPreferences(const QString& iniPath)
    : m_store(iniPath)
{ }

// Runs after the change has gone into m_store; a throw reports the failed sync but does not undo
// the change there.
void SettingsAsyncPreferences::commit()
{
    const QSettings::Status status = m_store.sync();
    if (status != QSettings::NoError)
        throw PreferencesError(status == QSettings::AccessError
                                   ? "Einstellungen konnten nicht gespeichert werden: kein Zugriff"
                                   : "Einstellungen konnten nicht gespeichert werden: Formatfehler");
}

QCoro::Task<std::optional<QString>> SettingsAsyncPreferences::text(QString key)
{
    // Reads skip commit(), so a storage error is reported by writes only.
    co_return m_store.text(key);
}

QCoro::Task<> SettingsAsyncPreferences::setText(QString key, QString value)
{
    m_store.setText(key, value);
    commit();
    co_return;
}

QCoro::Task<std::optional<bool>> SettingsAsyncPreferences::flag(QString key)
{
    co_return m_store.flag(key);
}

QCoro::Task<> SettingsAsyncPreferences::setFlag(QString key, bool value)
{
    m_store.setFlag(key, value);
    commit();
    co_return;
}

QCoro::Task<> SettingsAsyncPreferences::remove(QString key)
{
    m_store.remove(key);
    commit();
    co_return;
}

// ---- MemoryAsyncPreferences ---------------------------------------------------

void MemoryAsyncPreferences::setFailing(bool failing)
{
    m_failing = failing;
}

// Called before the store is touched, so a failing write leaves the old value in place. It runs
// inside the coroutine body, which is why the exception surfaces from the awaited task.
void MemoryAsyncPreferences::check() const
{
    if (m_failing)
        throw PreferencesError("Einstellungen sind nicht verfügbar");
}

QCoro::Task<std::optional<QString>> MemoryAsyncPreferences::text(QString key)
{
    check();
    co_return m_store.text(key);
}

QCoro::Task<> MemoryAsyncPreferences::setText(QString key, QString value)
{
    check();
    m_store.setText(key, value);
    co_return;
}

QCoro::Task<std::optional<bool>> MemoryAsyncPreferences::flag(QString key)
{
    check();
    co_return m_store.flag(key);
}

QCoro::Task<> MemoryAsyncPreferences::setFlag(QString key, bool value)
{
    check();
    m_store.setFlag(key, value);
    co_return;
}

QCoro::Task<> MemoryAsyncPreferences::remove(QString key)
{
    check();
    m_store.remove(key);
    co_return;
}

} // namespace korvelin::platform
