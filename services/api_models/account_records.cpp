/*
 * Converts the account records to and from JSON through constexpr field tables, where each entry
 * ties a JSON key to a member and a codec. Sessions and contacts use one table for both
 * directions, so a key changed there changes for reading and writing alike. Credentials are only
 * written and sign-in methods only read. The two factories for credentials decide which of the
 * optional members are set before toJson writes them.
 */
#include "services/api_models/account_records.h"
#include "core/sorell_json/record_fields.h"

namespace korvelin {

namespace {

// Stored sessions are read back through these keys, so renaming one affects sessions already
// saved. Only token and id are not marked optional.
constexpr auto sessionFields = std::tuple {
    field<codec::Text>("username", &CloudSession::username, optional),
    field<codec::Text>("token", &CloudSession::token),
    field<codec::Text>("alias", &CloudSession::alias, optional),
    field<codec::Text>("id", &CloudSession::id),
    field<codec::Int>("expires", &CloudSession::expires, optional),
    field<codec::Url>("base", &CloudSession::base, optional),
};

// Only the password is not marked optional, as signIn sets either username or email and
// registration sets no username.
constexpr auto credentialFields = std::tuple {
    field<codec::Text>("username", &AccountCredentials::username, optional),
    field<codec::Text>("password", &AccountCredentials::password),
    field<codec::Text>("firstName", &AccountCredentials::firstName, optional),
    field<codec::Text>("lastName", &AccountCredentials::lastName, optional),
    field<codec::Text>("email", &AccountCredentials::email, optional),
};

// Each flag is true only for a JSON true.
constexpr auto authMethodFields = std::tuple {
    field<codec::Text>("username", &AccountAuthMethods::username, optional),
    field<codec::ExactlyTrue>("password", &AccountAuthMethods::password, optional),
    field<codec::ExactlyTrue>("apple", &AccountAuthMethods::apple, optional),
    field<codec::ExactlyTrue>("google", &AccountAuthMethods::google, optional),
    field<codec::ExactlyTrue>("editable", &AccountAuthMethods::editable, optional),
};

// The members are plain strings, unlike the std::optional ones of the credentials, so the record
// has no separate state for an unset value.
constexpr auto contactFields = std::tuple {
    field<codec::Text>("firstName", &AccountContact::firstName, optional),
    field<codec::Text>("lastName", &AccountContact::lastName, optional),
    field<codec::Text>("email", &AccountContact::email, optional),
    field<codec::Text>("phone", &AccountContact::phone, optional),
};

} // namespace

// ---- CloudSession -----------------------------------------------------------------

Json CloudSession::toJson() const
{
    return writeFields(*this, sessionFields);
}

CloudSession CloudSession::fromJson(const Json& json)
{
    return readFields<CloudSession>(json, sessionFields, "Sitzung");
}

// ---- AccountCredentials -----------------------------------------------------------

AccountCredentials AccountCredentials::signIn(const QString& identifier, const QString& password)
{
    AccountCredentials credentials;
    credentials.password = password;
    // indexOf gives -1 without an at sign and 0 for a leading one, and both mean a user name.
    // "a@b" gives 1 and is an e-mail address, while "@max@home" gives 0 and becomes the user name
    // "max@home".
    if (identifier.indexOf(u'@') > 0) {
        credentials.email = identifier;
    } else {
        qsizetype start = 0;
        // The size test comes first, so an identifier of nothing but at signs stops at its end:
        // "@@" leaves start at 2 and an empty user name, which is still set. "@@max" becomes
        // "max".
        while (start < identifier.size() && identifier[start] == u'@')
            ++start;
        credentials.username = identifier.mid(start);
    }
    return credentials;
}

// Leaves username unset. The names and the address count as set even when the strings passed in
// are empty.
AccountCredentials AccountCredentials::registration(const QString& password, const QString& firstName,
                                                    const QString& lastName, const QString& email)
{
    AccountCredentials credentials;
    credentials.password = password;
    credentials.firstName = firstName;
    credentials.lastName = lastName;
    credentials.email = email;
    return credentials;
}

Json AccountCredentials::toJson() const
{
    return writeFields(*this, credentialFields);
}

// ---- AccountAuthMethods -----------------------------------------------------------

AccountAuthMethods AccountAuthMethods::fromJson(const Json& json)
{
    return readFields<AccountAuthMethods>(json, authMethodFields, "Anmeldemethoden");
}

// ---- AccountContact ---------------------------------------------------------------

Json AccountContact::toJson() const
{
    return writeFields(*this, contactFields);
}

AccountContact AccountContact::fromJson(const Json& json)
{
    return readFields<AccountContact>(json, contactFields, "Kontakt");
}

} // namespace korvelin
