/*
 * Turns the error codes of the service into German sentences and builds the error that carries
 * both. cloudErrorMessage() looks a code up in a fixed table and falls back to one general
 * sentence; Cloud::request() puts the result and the code into a CloudError. failureText() goes
 * from a caught exception to the text to show.
 */
#include "services/cloud/cloud_error.h"

#include <array>
#include <utility>

namespace korvelin {

namespace {

// Pointers to literals let the table be constexpr. Both texts must end in a null, since their
// length is found by reading up to it.
struct CodeText {
    const char16_t* code;
    const char16_t* message;
};

// Service codes the user can meet, each with its sentence.
constexpr std::array<CodeText, 35> messages {{
    {u"catalogue_no_match", u"Das Modell wurde im Carrera-Katalog nicht gefunden."},
    {u"catalogue_unavailable", u"Der Carrera-Katalog ist gerade nicht erreichbar."},
    {u"invalid_article", u"Prüfe die Artikelnummer oder den Carrera-Barcode."},
    {u"invalid_email", u"Prüfe die E-Mail-Adresse."},
    {u"invalid_phone", u"Prüfe die Telefonnummer."},
    {u"preference_conflict", u"Strecken oder Fahrerprofile wurden auf einem anderen Gerät geändert."},
    {u"invalid_account", u"Benutzername: 3–24 Buchstaben, Ziffern oder Unterstriche. Passwort: 12–128 Zeichen."},
    {u"invalid_username", u"Verwende 3 bis 24 Buchstaben, Ziffern oder Unterstriche."},
    {u"username_taken", u"Dieser Benutzername ist bereits vergeben."},
    {u"bad_password", u"E-Mail, Benutzername oder Passwort stimmt nicht."},
    {u"invalid_new_password", u"Das Passwort muss 12 bis 128 Zeichen lang sein."},
    {u"password_mismatch", u"Die beiden Passwörter stimmen nicht überein."},
    {u"invalid_current_password", u"Das bisherige Passwort stimmt nicht."},
    {u"password_not_set", u"Für dieses Konto ist noch kein Passwort eingerichtet."},
    {u"password_changed", u"Das Passwort wurde zwischenzeitlich geändert. Versuche es erneut."},
    {u"password_already_set", u"Für dieses Konto ist bereits ein Passwort eingerichtet."},
    {u"provider_required", u"Verknüpfe zuerst eine Apple- oder Google-Anmeldung mit diesem Konto."},
    {u"identity_already_linked", u"Diese Anmeldung gehört bereits zu einem anderen Korvelin-Konto."},
    {u"provider_already_linked", u"Für dieses Konto ist bereits eine andere Anmeldung dieses Anbieters verknüpft."},
    {u"temporary_session", u"Melde dich für diese Änderung mit deiner regulären Anmeldung an."},
    {u"invalid_profile_name", u"Gib deinen Vor- und Nachnamen ein."},
    {u"email_taken", u"Für diese E-Mail-Adresse gibt es bereits ein Konto."},
    {u"username_unknown", u"Dieser Benutzername wurde nicht gefunden."},
    {u"car_unavailable", u"Dieses Fahrzeug ist für diesen Startplatz nicht verfügbar."},
    {u"channel_taken", u"Diese Reglernummer ist bereits belegt."},
    {u"room_locked", u"Die Rennleitung hat die Startaufstellung fixiert."},
    {u"roster_mismatch", u"Das Ergebnis stimmt mit der fixierten Startaufstellung nicht überein."},
    {u"room_empty", u"Für den Start wird mindestens ein Fahrer benötigt."},
    {u"not_found", u"Die Einladung oder der Rennraum ist nicht mehr verfügbar."},
    {u"revision_conflict", u"Das Archiv enthält bereits eine andere oder neuere Revision."},
    {u"apple_unconfigured", u"Die Apple-Anmeldung ist gerade nicht verfügbar."},
    {u"google_unconfigured", u"Die Google-Anmeldung ist auf diesem Server gerade nicht verfügbar."},
    {u"invalid_google_grant", u"Die Google-Anmeldung ist abgelaufen. Starte die Anmeldung neu."},
    {u"nonce_expired", u"Die Anmeldeanfrage ist abgelaufen. Starte die Anmeldung neu."},
    {u"session_expired", u"Die Sitzung ist abgelaufen. Melde dich erneut an."},
}};

// Static initialisers in other files must not ask for this text: the order of initialisation
// between files is not fixed.
const QString unnamedFailure = QStringLiteral("Der Archivserver konnte die Anfrage nicht abschließen.");

} // namespace

// m_text converts m_message, not the parameter, which is already moved from; m_message must
// therefore stay declared before it. The bytes are kept because what() returns a pointer into
// them.
CloudError::CloudError(QString message, QString code)
    : m_message(std::move(message))
    , m_code(std::move(code))
    , m_text(m_message.toUtf8())
{ }

CloudError CloudError::unknown()
{
    return unknown(unnamedFailure);
}

// Whatever the sentence, code() is then "unknown", so a caller cannot tell these failures apart by
// code.
CloudError CloudError::unknown(QString message)
{
    return CloudError(std::move(message), QStringLiteral("unknown"));
}

QString cloudErrorMessage(const std::optional<QString>& code)
{
    if (code) {
        // Exact and case-sensitive, first match wins: "room_locked" finds its sentence,
        // "Room_locked" does not. The client's own codes "timeout" and "offline" are not in the
        // table and would give the general text; exchange() makes those errors with a sentence
        // from cloud_text.
        for (const CodeText& entry : messages) {
            if (*code == QStringView(entry.code))
                return QString::fromUtf16(entry.message);
        }
    }
    return unnamedFailure;
}

QString failureText(const std::exception& error)
{
    // The stored text is returned without a detour over UTF-8. Other errors need a what() in
    // UTF-8, as malformed bytes would be replaced.
    if (const auto* cloudError = dynamic_cast<const CloudError*>(&error))
        return cloudError->message();
    return QString::fromUtf8(error.what());
}

} // namespace korvelin
