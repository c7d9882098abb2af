#pragma once
// The service's records around an account: the signed-in session, the credentials
// a sign-in or registration sends, the account's sign-in methods and its contact.

#include "core/instant.h"
#include "core/sorell_json/json_fwd.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace korvelin {

// The signed-in session as kept in the secure key store. A sign-in answer reads
// through the same reader.
class CloudSession {
public:
    std::optional<QString> username;
    QString token;
    QString alias;
    QString id;
    std::int64_t expires = 0; // Unix seconds; 0: never
    std::optional<QUrl> base; // the origin every authenticated request goes to

    Json toJson() const; // builder writer
    static CloudSession fromJson(const Json& json);
};

class AccountCredentials {
public:
    std::optional<QString> username;
    QString password;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> email;

    // An identifier with an at sign after its first character is an e-mail address;
    // anything else is a user name, leading at signs removed.
    static AccountCredentials signIn(const QString& identifier, const QString& password);
    static AccountCredentials registration(const QString& password, const QString& firstName, const QString& lastName,
                                           const QString& email);

    Json toJson() const; // builder writer
};

class AccountAuthMethods {
public:
    std::optional<QString> username;
    bool password = false;
    bool apple = false;
    bool google = false;
    bool editable = false; // the methods may be changed from this session

    // Each flag is true only for a JSON true.
    static AccountAuthMethods fromJson(const Json& json);
};

class AccountContact {
public:
    QString firstName;
    QString lastName;
    QString email;
    QString phone;

    Json toJson() const; // literal writer
    static AccountContact fromJson(const Json& json);
};

} // namespace korvelin
