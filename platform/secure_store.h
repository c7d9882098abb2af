#pragma once
// The operating system's secure key store for small secrets (the sign-in), behind an
// interface so tests keep them in memory. There is never a plaintext fallback.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace korvelin::platform {

// The store could not be reached or refused the operation.
class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecureStore {
public:
    virtual ~SecureStore();
    // None when there is no entry for the key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a missing entry is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// QtKeychain under the service name "Korvelin".
class KeychainSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
};

// Answers at once; setFailing(true) makes every following operation throw.
class MemorySecureStore final : public SecureStore {
public:
    void setFailing(bool failing);
    // The stored text, read without going through the asynchronous interface.
    std::optional<QString> value(const QString& key) const;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void check() const;

    QHash<QString, QString> m_values;
    bool m_failing = false;
};

} // namespace korvelin::platform
