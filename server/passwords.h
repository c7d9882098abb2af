#pragma once
// Password hashing (Argon2id) and the random secrets the service hands out.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace korvelin::server {

// Argon2id cost. The defaults are the production set; tests pass a cheap one.
struct PasswordCost {
    std::uint32_t memoryKiB = 19 * 1024;
    std::uint32_t iterations = 2;
    std::uint32_t lanes = 1;
};

// Hashes and checks passwords in the PHC string form ("$argon2id$v=19$m=...").
// Both calls are slow on purpose and thread-safe: run them on a worker thread.
class PasswordHasher {
public:
    explicit PasswordHasher(PasswordCost cost)
        : m_cost(cost)
    { }

    QByteArray hash(const QString& password) const;
    // False for a wrong password, one longer than kMaxPasswordLength (after
    // the same cost as a check) and for a malformed stored hash.
    bool verify(const QByteArray& encoded, const QString& password) const;

private:
    PasswordCost m_cost;
};

// The longest password, in code points; longer ones are refused before any
// normalisation (which is costly on long text).
constexpr qsizetype kMaxPasswordLength = 128;

// A password's length as the user sees it: in Unicode code points.
qsizetype passwordLength(const QString& password);

// `bytes` bytes from the system's secure random source, base64url without padding.
QByteArray randomSecret(int bytes = 32);

// SHA-256 of a secret; what the store keeps in place of tokens and tickets.
QByteArray secretHash(const QByteArray& secret);

} // namespace korvelin::server
