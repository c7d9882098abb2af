#pragma once
// The account's drivers and tracks kept in step with the service by version number.
// Part of the service client: requests go through its transport and session, texts
// for users into its message.

#include <QObject>

namespace korvelin {

class Cloud;

class CloudPreferences : public QObject {
    Q_OBJECT

public:
    explicit CloudPreferences(Cloud& cloud);

signals:
    void changed();

private:
    // Empties what belongs to the signed-out account.
    void signedOut();

    Cloud& m_cloud;
};

} // namespace korvelin
