#pragma once
// Tracks shared by and with the account, and who an item is shared with.
// Part of the service client: requests go through its transport and session, texts
// for users into its message.

#include <QObject>

namespace korvelin {

class Cloud;

class CloudSharing : public QObject {
    Q_OBJECT

public:
    explicit CloudSharing(Cloud& cloud);

signals:
    void changed();

private:
    // Empties what belongs to the signed-out account.
    void signedOut();

    Cloud& m_cloud;
};

} // namespace korvelin
