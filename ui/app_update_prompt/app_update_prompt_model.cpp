/*
 * Runs a single update check and keeps its progress in m_outcome, which also decides what may
 * happen next. start() launches check(), which requests the answer, compares it with the running
 * build and queues offer(). That either stops at Covered or emits updateOffered(), after which the
 * view hands the user's choice to answer().
 */
#include "ui/app_update_prompt/app_update_prompt_model.h"

#include "platform/debug_log.h"
#include "services/cloud/cloud_origin.h"
#include "services/tasks/tasks.h"
#include "ui/app_update_prompt/app_update_notice.h"

namespace korvelin {

AppUpdatePromptModel::AppUpdatePromptModel(QObject* parent)
    : QObject(parent)
    , m_version(appVersionText())
{ }

void AppUpdatePromptModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    emit cloudChanged();
}

void AppUpdatePromptModel::setHomeOnTop(bool onTop)
{
    if (onTop == m_homeOnTop)
        return;
    m_homeOnTop = onTop;
    emit homeOnTopChanged();
}

void AppUpdatePromptModel::setVersion(const QString& version)
{
    if (version == m_version)
        return;
    m_version = version;
    emit versionChanged();
}

QUrl AppUpdatePromptModel::downloadPage() const
{
    const std::optional<QUrl> origin = validatedOrigin(m_cloud ? m_cloud->defaultOrigin() : builtInOrigin());
    if (!origin)
        return {};
    QUrl page = *origin;
    page.setFragment(QStringLiteral("app-download"));
    return page;
}

void AppUpdatePromptModel::start()
{
    // Without a client the outcome stays NotStarted, so a call made after setCloud() can still run
    // the check.
    if (m_outcome != Outcome::NotStarted || !m_cloud)
        return;
    // Set before check() runs, since check() can end without waiting, for example at
    // NoBuildNumber, and Checking would then overwrite its result.
    setOutcome(Outcome::Checking);
    runDetached(check(), QStringLiteral("update check"));
}

QCoro::Task<> AppUpdatePromptModel::check()
{
    const ObjectGuard alive(this);
    const std::optional<qint64> build = buildNumberOf(m_version);
    if (!build) {
        setOutcome(Outcome::NoBuildNumber);
        co_return;
    }
    Cloud* cloud = m_cloud;
    // Always the built-in origin, never the one the user configured for the account.
    const std::optional<QUrl> origin = validatedOrigin(cloud->defaultOrigin());
    if (!origin) {
        setOutcome(Outcome::Failed);
        co_return;
    }
    std::optional<AppUpdateNotice> notice;
    try {
        const Json answer = co_await withTimeLimit(cloud->timers(), timeLimit,
                                                   cloud->request(*origin, QStringLiteral("v1/app-updates")));
        // The model may have been destroyed during the request, so the guard comes before the next
        // use of a member.
        alive.check();
        if (!answer.is_object()) {
            setOutcome(Outcome::Failed);
            co_return;
        }
        notice = AppUpdateNotice::compare(answer, *build);
    } catch (const CancelledError&) {
        // A cancellation is passed on as it is and leaves the outcome alone instead of counting as
        // Failed.
        throw;
    } catch (const std::exception& error) {
        alive.check();
        qCDebug(lcCloud) << "update check ended:" << errorTypeName(error);
        setOutcome(Outcome::Failed);
        co_return;
    }
    if (!notice) {
        setOutcome(Outcome::UpToDate);
        co_return;
    }
    // The dialog opens after the current event: the answer may arrive inside the
    // frame callback or another notification, whose bindings must not see it.
    QMetaObject::invokeMethod(this, &AppUpdatePromptModel::offer, Qt::QueuedConnection);
}

void AppUpdatePromptModel::offer()
{
    // Read only now, so a page opened while the request ran still counts. Covered is final,
    // because start() accepts nothing but NotStarted.
    if (!m_homeOnTop) {
        setOutcome(Outcome::Covered);
        return;
    }
    setOutcome(Outcome::Offered);
    emit updateOffered();
}

void AppUpdatePromptModel::answer(bool open)
{
    if (m_outcome != Outcome::Offered)
        return;
    if (!open) {
        setOutcome(Outcome::Declined);
        return;
    }
    const QUrl page = downloadPage();
    bool opened = false;
    try {
        // A missing client or an invalid page skips the opener, and a throwing opener leaves
        // opened false, so all three end as OpenFailed with an alert.
        opened = m_cloud && page.isValid() && m_cloud->urlOpener().open(page);
    } catch (const std::exception& error) {
        qCDebug(lcPlatform) << "download page not opened:" << errorTypeName(error);
    }
    setOutcome(opened ? Outcome::Opened : Outcome::OpenFailed);
    if (!opened)
        emit alertRequested(QStringLiteral("Download-Seite"), page.toString());
}

void AppUpdatePromptModel::setOutcome(Outcome outcome)
{
    if (outcome == m_outcome)
        return;
    m_outcome = outcome;
    emit outcomeChanged();
}

} // namespace korvelin
