#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud.h"

namespace korvelin {

CloudGarage::CloudGarage(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    connect(&cloud, &Cloud::sessionChanged, this, [this] {
        if (!m_cloud.signedIn())
            signedOut();
    });
}

void CloudGarage::signedOut()
{ }

} // namespace korvelin
