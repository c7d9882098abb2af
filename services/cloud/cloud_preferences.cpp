#include "services/cloud/cloud_preferences.h"
#include "services/cloud/cloud.h"

namespace korvelin {

CloudPreferences::CloudPreferences(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    connect(&cloud, &Cloud::sessionChanged, this, [this] {
        if (!m_cloud.signedIn())
            signedOut();
    });
}

void CloudPreferences::signedOut()
{ }

} // namespace korvelin
