#pragma once
// The account's archive on the service: the results loop, history, track records, participation and result links.
// Part of the service client: requests go through its transport and session, texts
// for users into its message.

#include <QObject>

namespace korvelin {

class Cloud;

class CloudResults : public QObject {
    Q_OBJECT

public:
    explicit CloudResults(Cloud& cloud);

signals:
    void changed();

private:
    // Empties what belongs to the signed-out account.
    void signedOut();

    Cloud& m_cloud;
};

} // namespace korvelin
