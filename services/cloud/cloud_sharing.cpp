#include "services/cloud/cloud_sharing.h"
#include "services/cloud/cloud.h"

namespace korvelin {

CloudSharing::CloudSharing(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    connect(&cloud, &Cloud::sessionChanged, this, [this] {
        if (!m_cloud.signedIn())
            signedOut();
    });
}

void CloudSharing::signedOut()
{ }

} // namespace korvelin
