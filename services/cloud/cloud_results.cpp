#include "services/cloud/cloud_results.h"
#include "services/cloud/cloud.h"

namespace korvelin {

CloudResults::CloudResults(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    connect(&cloud, &Cloud::sessionChanged, this, [this] {
        if (!m_cloud.signedIn())
            signedOut();
    });
}

void CloudResults::signedOut()
{ }

} // namespace korvelin
