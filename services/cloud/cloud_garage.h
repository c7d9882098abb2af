#pragma once
// The account's cars on the service, cars others shared with it, and the catalogue.
// Part of the service client: requests go through its transport and session, texts
// for users into its message.

#include <QObject>

namespace korvelin {

class Cloud;

class CloudGarage : public QObject {
    Q_OBJECT

public:
    explicit CloudGarage(Cloud& cloud);

signals:
    void changed();

private:
    // Empties what belongs to the signed-out account.
    void signedOut();

    Cloud& m_cloud;
};

} // namespace korvelin
