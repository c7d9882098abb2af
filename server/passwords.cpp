#include "server/passwords.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

#include <argon2.h>

#include <stdexcept>
#include <string>

namespace korvelin::server {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Passwords are compared as NFC text so that the same word typed on systems
// that compose accents differently still matches.
QByteArray passwordBytes(const QString& password)
{
    return password.normalized(QString::NormalizationForm_C).toUtf8();
}

} // namespace

QByteArray PasswordHasher::hash(const QString& password) const
{
    const QByteArray bytes = passwordBytes(password);
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    QByteArray encoded(static_cast<qsizetype>(argon2_encodedlen(m_cost.iterations, m_cost.memoryKiB, m_cost.lanes,
                                                                kSaltBytes, kHashBytes, Argon2_id)),
                       '\0');
    const int result = argon2id_hash_encoded(m_cost.iterations, m_cost.memoryKiB, m_cost.lanes, bytes.constData(),
                                             static_cast<std::size_t>(bytes.size()), salt.constData(), kSaltBytes,
                                             kHashBytes, encoded.data(), static_cast<std::size_t>(encoded.size()));
    if (result != ARGON2_OK)
        throw std::runtime_error(std::string("Argon2id: ") + argon2_error_message(result));
    encoded.truncate(static_cast<qsizetype>(qstrlen(encoded.constData())));
    return encoded;
}

bool PasswordHasher::verify(const QByteArray& encoded, const QString& password) const
{
    if (passwordLength(password) > kMaxPasswordLength) {
        // As long as a real check, so that the answer tells nothing.
        argon2id_verify(encoded.constData(), "-", 1);
        return false;
    }
    const QByteArray bytes = passwordBytes(password);
    return argon2id_verify(encoded.constData(), bytes.constData(), static_cast<std::size_t>(bytes.size())) == ARGON2_OK;
}

qsizetype passwordLength(const QString& password)
{
    // Two UTF-16 units at most per code point: longer text is long enough.
    if (password.size() > 2 * kMaxPasswordLength)
        return password.size();
    return password.toUcs4().size();
}

QByteArray randomSecret(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray secretHash(const QByteArray& secret)
{
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
}

} // namespace korvelin::server
