#include "services/api_models/account_records.h"
#include "core/sorell_json/sorell_json.h"

namespace korvelin {

namespace {

QUrl strictUrl(const Json& value)
{
    const QUrl url(asText(value), QUrl::StrictMode);
    if (!url.isValid())
        throw JsonFormatError("Ungültige Adresse: " + value.get_ref<const std::string&>());
    return url;
}

QString textOrEmpty(const Json& object, std::string_view key)
{
    return readOptional(object, key, asText).value_or(QString());
}

bool exactlyTrue(const Json& object, std::string_view key)
{
    const Json& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

} // namespace

// ---- CloudSession -----------------------------------------------------------------

Json CloudSession::toJson() const
{
    JsonObject json;
    json.put("username", korvelin::toJson(username));
    json.put("token", korvelin::toJson(token));
    json.put("alias", korvelin::toJson(alias));
    json.put("id", korvelin::toJson(id));
    json.put("expires", expires);
    json.put("base", base, [](const QUrl& url) { return url.toString().toStdString(); });
    return json.map;
}

CloudSession CloudSession::fromJson(const Json& json)
{
    requireObject(json, "Sitzung");
    CloudSession session;
    session.username = readOptional(json, "username", asText);
    session.token = readRequired(json, "token", asText);
    session.alias = textOrEmpty(json, "alias");
    session.id = readRequired(json, "id", asText);
    session.expires = readOptional(json, "expires", asInt).value_or(0);
    session.base = readOptional(json, "base", strictUrl);
    return session;
}

// ---- AccountCredentials -----------------------------------------------------------

AccountCredentials AccountCredentials::signIn(const QString& identifier, const QString& password)
{
    AccountCredentials credentials;
    credentials.password = password;
    if (identifier.indexOf(u'@') > 0) {
        credentials.email = identifier;
    } else {
        qsizetype start = 0;
        while (start < identifier.size() && identifier[start] == u'@')
            ++start;
        credentials.username = identifier.mid(start);
    }
    return credentials;
}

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
    JsonObject json;
    json.put("username", korvelin::toJson(username));
    json.put("password", korvelin::toJson(password));
    json.put("firstName", korvelin::toJson(firstName));
    json.put("lastName", korvelin::toJson(lastName));
    json.put("email", korvelin::toJson(email));
    return json.map;
}

// ---- AccountAuthMethods -----------------------------------------------------------

AccountAuthMethods AccountAuthMethods::fromJson(const Json& json)
{
    requireObject(json, "Anmeldemethoden");
    AccountAuthMethods methods;
    methods.username = readOptional(json, "username", asText);
    methods.password = exactlyTrue(json, "password");
    methods.apple = exactlyTrue(json, "apple");
    methods.google = exactlyTrue(json, "google");
    methods.editable = exactlyTrue(json, "editable");
    return methods;
}

// ---- AccountContact ---------------------------------------------------------------

Json AccountContact::toJson() const
{
    Json json = Json::object();
    json["firstName"] = korvelin::toJson(firstName);
    json["lastName"] = korvelin::toJson(lastName);
    json["email"] = korvelin::toJson(email);
    json["phone"] = korvelin::toJson(phone);
    return json;
}

AccountContact AccountContact::fromJson(const Json& json)
{
    requireObject(json, "Kontakt");
    AccountContact contact;
    contact.firstName = textOrEmpty(json, "firstName");
    contact.lastName = textOrEmpty(json, "lastName");
    contact.email = textOrEmpty(json, "email");
    contact.phone = textOrEmpty(json, "phone");
    return contact;
}

} // namespace korvelin
