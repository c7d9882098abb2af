#pragma once
// The one error type of the service client: a German sentence for the user and the
// service's (or the client's own) error code.

#include "core/sorell_json/sorell_json.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace korvelin {

class CloudError : public std::exception {
public:
    CloudError(QString message, QString code);

    // Code "unknown" with the text for an unnamed failure.
    static CloudError unknown();
    // Code "unknown" with a sentence of the client's own.
    static CloudError unknown(QString message);

    const QString& message() const { return m_message; }
    const QString& code() const { return m_code; }
    // The message alone, UTF-8.
    const char* what() const noexcept override { return m_text.constData(); }

private:
    QString m_message;
    QString m_code;
    QByteArray m_text;
};

// The German sentence for a service error code; unknown codes and none give the
// text for an unnamed failure.
QString cloudErrorMessage(const std::optional<QString>& code);

// The text a failure shows the user: a CloudError's sentence, or what the error says.
QString failureText(const std::exception& error);

namespace cloud_text {
inline const QString timeout = QStringLiteral("Zeitüberschreitung bei der Anfrage.");
inline const QString offline = QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden.");
inline const QString unauthenticated = QStringLiteral("Melde dich erneut an.");
inline const QString unreachable = QStringLiteral("Korvelin ist gerade nicht erreichbar.");
} // namespace cloud_text

// Reads a record from a service answer. An answer that does not hold the record
// becomes CloudError "unknown" with the text for an unnamed failure; a malformed
// id keeps its own German error.
template <class Reader>
auto readAnswer(Reader&& read) -> decltype(read())
{
    try {
        return read();
    } catch (const JsonFormatError& error) {
        if (QString::fromUtf8(error.what()).startsWith(QStringLiteral("Ungültige UUID: ")))
            throw;
        throw CloudError::unknown();
    } catch (const JsonError&) {
        throw CloudError::unknown();
    } catch (const Json::exception&) {
        throw CloudError::unknown();
    }
}

} // namespace korvelin
