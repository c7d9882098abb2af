#pragma once
// Preferences: small text and bool values by key, behind interfaces so tests use
// memory instead of the user's settings.
//
// Values are held as text, so every store answers alike: a flag is the text "true"
// or "false", and any other text asked for as a flag answers none.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSettings>
#include <QString>

#include <optional>
#include <stdexcept>

namespace korvelin::platform {

// A preference operation that failed (thrown from the awaited task of an async store).
class PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Preferences {
public:
    virtual ~Preferences();
    virtual std::optional<QString> text(const QString& key) const = 0;
    virtual void setText(const QString& key, const QString& value) = 0;
    // None when absent or not a bool.
    virtual std::optional<bool> flag(const QString& key) const = 0;
    virtual void setFlag(const QString& key, bool value) = 0;
    virtual void remove(const QString& key) = 0;
};

// QSettings of organisation and application "Korvelin"; the path form reads an ini file.
// Writes reach storage when QSettings syncs (at the latest when the store goes).
class SettingsPreferences final : public Preferences {
public:
    SettingsPreferences();
    explicit SettingsPreferences(const QString& iniPath);

    std::optional<QString> text(const QString& key) const override;
    void setText(const QString& key, const QString& value) override;
    std::optional<bool> flag(const QString& key) const override;
    void setFlag(const QString& key, bool value) override;
    void remove(const QString& key) override;

    // Writes pending changes to storage now; NoError when that worked.
    QSettings::Status sync();

private:
    QSettings m_settings;
};

class MemoryPreferences final : public Preferences {
public:
    std::optional<QString> text(const QString& key) const override;
    void setText(const QString& key, const QString& value) override;
    std::optional<bool> flag(const QString& key) const override;
    void setFlag(const QString& key, bool value) override;
    void remove(const QString& key) override;

private:
    QHash<QString, QString> m_values;
};

// A failed operation throws PreferencesError from the awaited task.
class AsyncPreferences {
public:
    virtual ~AsyncPreferences();
    virtual QCoro::Task<std::optional<QString>> text(QString key) = 0;
    virtual QCoro::Task<> setText(QString key, QString value) = 0;
    virtual QCoro::Task<std::optional<bool>> flag(QString key) = 0;
    virtual QCoro::Task<> setFlag(QString key, bool value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Every write is synced at once; one that does not reach storage throws.
class SettingsAsyncPreferences final : public AsyncPreferences {
public:
    SettingsAsyncPreferences();
    explicit SettingsAsyncPreferences(const QString& iniPath);

    QCoro::Task<std::optional<QString>> text(QString key) override;
    QCoro::Task<> setText(QString key, QString value) override;
    QCoro::Task<std::optional<bool>> flag(QString key) override;
    QCoro::Task<> setFlag(QString key, bool value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void commit();

    SettingsPreferences m_store;
};

// Answers at once; setFailing(true) makes every following operation throw.
class MemoryAsyncPreferences final : public AsyncPreferences {
public:
    void setFailing(bool failing);

    QCoro::Task<std::optional<QString>> text(QString key) override;
    QCoro::Task<> setText(QString key, QString value) override;
    QCoro::Task<std::optional<bool>> flag(QString key) override;
    QCoro::Task<> setFlag(QString key, bool value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void check() const;

    MemoryPreferences m_store;
    bool m_failing = false;
};

} // namespace korvelin::platform
