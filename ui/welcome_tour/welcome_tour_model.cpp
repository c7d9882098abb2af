/*
 * Decides whether the tour is still needed, then walks the user through its pages and stores the
 * consent. start() runs restore(), which settles the consent as given or missing; when it is
 * missing, proceed() turns the pages and on the last one runs finish(). Both coroutines end a
 * success in startReporting(), whose timer calls report(). Consent, page and form state each have
 * their own signal, and setters that change nothing emit none.
 */
#include "ui/welcome_tour/welcome_tour_model.h"

#include "platform/debug_log.h"
#include "services/tasks/tasks.h"

#include <QGuiApplication>

namespace korvelin {

WelcomeTourModel::WelcomeTourModel(QObject* parent)
    : QObject(parent)
{
    // Without a QGuiApplication the cast gives null, m_foreground stays false and report() sends
    // nothing. Passing this as the context ends the connection together with the model.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_foreground = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { setForeground(state == Qt::ApplicationActive); });
    }
}

WelcomeTourModel::~WelcomeTourModel() = default;

const QList<WelcomePage>& WelcomeTourModel::pages()
{
    // Built once on the first call. pageCount() and lastPage() follow from its size, so a page
    // added here needs no other change, but the consent step stays on whichever entry is last.
    static const QList<WelcomePage> table {
        {QStringLiteral("Start & Garage"), QStringLiteral("car"),
         QStringLiteral("Auf der Startseite siehst du deine letzte Strecke und Bestzeit. In der Garage wählst du dein "
                        "Auto und pflegst sein Setup.")},
        {QStringLiteral("Rennen starten"), QStringLiteral("flag.checkered"),
         QStringLiteral("Unter Rennen legst du Strecke, Fahrer und Regler fest. Als Host verbindest du die Bahn und "
                        "gibst den Start frei.")},
        {QStringLiteral("Gemeinsam fahren"), QStringLiteral("qrcode"),
         QStringLiteral("Öffne Beitreten, um den Host zu suchen oder seinen Code zu scannen. Im Rennen findest du dort "
                        "deine Zeiten und deinen Tank.")},
        {QStringLiteral("Nach dem Rennen"), QStringLiteral("clock"),
         QStringLiteral("Im Verlauf vergleichst du Runden und Setups. Unter Mehr findest du dein Konto, die "
                        "Rennsignale und das Erscheinungsbild.")},
        {QStringLiteral("Datenschutz"), QStringLiteral("lock"),
         QStringLiteral("Korvelin speichert deine Renn- und Kontodaten. Für den technischen Support sieht die "
                        "Administration im Developer-Portal die letzte Nutzung, das Gerät und die App-Version.")},
    };
    return table;
}

void WelcomeTourModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    m_store = store;
    emit inputsChanged();
}

void WelcomeTourModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    emit inputsChanged();
}

void WelcomeTourModel::setAccountId(const QString& id)
{
    // Another account gets a tour of its own; this one keeps the account it began with.
    if (m_started || id == m_accountId)
        return;
    m_accountId = id;
    emit inputsChanged();
}

void WelcomeTourModel::setTourSession(const QString& session)
{
    if (session == m_tourSession)
        return;
    m_tourSession = session;
    emit inputsChanged();
}

QString WelcomeTourModel::header() const
{
    // m_page counts from 0, so page 1 of five reads "2 von 5".
    return QStringLiteral("Willkommen bei Korvelin · %1 von %2").arg(m_page + 1).arg(pageCount());
}

QString WelcomeTourModel::primaryText() const
{
    return lastPage() ? QStringLiteral("Korvelin öffnen") : QStringLiteral("Weiter");
}

void WelcomeTourModel::setAgreed(bool agreed)
{
    if (agreed == m_agreed)
        return;
    m_agreed = agreed;
    emit formChanged();
}

bool WelcomeTourModel::primaryEnabled() const
{
    // Only the last page holds the button back; on earlier pages neither the toggle nor a running
    // save matters.
    return !lastPage() || (m_agreed && !m_saving);
}

QColor WelcomeTourModel::barColor(int index, int page, bool lightProfile)
{
    // With page 1 showing, bars 0 and 1 are lit and bars 2 to 4 stay dim.
    if (index <= page)
        return lightProfile ? QColor(0x23, 0x58, 0x8D) : QColor(0x4D, 0xE6, 0xFF);
    return lightProfile ? QColor(0x71, 0x84, 0x9D) : QColor(255, 255, 255, 33); // white at 13 %
}

void WelcomeTourModel::start()
{
    // A call with the store or the cloud still unset leaves m_started false, so a later call can
    // still begin. Once it is set, further calls do nothing and the account id is fixed.
    if (m_started || !m_store || !m_cloud)
        return;
    m_started = true;
    runDetached(restore(), QStringLiteral("welcome tour: consent"));
}

QCoro::Task<> WelcomeTourModel::restore()
{
    const ObjectGuard alive(this);
    // Taken before the first wait, so the whole check works with one account and one session even
    // if setTourSession() is called meanwhile.
    RaceStore* store = m_store;
    Cloud* cloud = m_cloud;
    const QString id = m_accountId;
    const QString session = m_tourSession;
    bool given = false;
    // Consent that cannot be read counts as not given: the tour asks again.
    try {
        if (co_await store->hasWelcomeConsent(id)) {
            given = true;
        } else {
            // The model may be gone after any wait, so the guard is checked before work goes on.
            alive.check();
            const std::optional<QString> recorded = co_await cloud->preferences().text(sessionPreference);
            alive.check();
            // A consent recorded for this session moves into the consent store. No
            // session never matches, not even an empty recorded one.
            if (!session.isEmpty() && recorded == session) {
                co_await store->saveWelcomeConsent(id);
                given = true;
            }
        }
    } catch (const CancelledError&) {
        // A cancelled check passes on and leaves the consent Unknown; treating it as unreadable
        // would set it to Missing.
        throw;
    } catch (const std::exception& error) {
        // A failed move into the consent store also ends here, with given still false, so the user
        // is asked again.
        qCDebug(lcStorage) << "welcome consent not readable:" << errorTypeName(error);
    }
    alive.check();
    setConsent(given ? Consent::Given : Consent::Missing);
    if (given)
        startReporting();
}

void WelcomeTourModel::proceed()
{
    if (!lastPage()) {
        setPage(m_page + 1);
        return;
    }
    // Consent must be known to be Missing: while restore() is still running it is Unknown, and a
    // press on the last page does nothing.
    if (!primaryEnabled() || m_consent != Consent::Missing || !m_store)
        return;
    // Set before the coroutine starts, so a second press stops at primaryEnabled() and no second
    // save begins.
    m_saving = true;
    emit formChanged();
    runDetached(finish(), QStringLiteral("welcome tour: saving the consent"));
}

QCoro::Task<> WelcomeTourModel::finish()
{
    const ObjectGuard alive(this);
    RaceStore* store = m_store;
    try {
        // m_accountId cannot have changed since the check in restore(), because setAccountId()
        // ignores new ids once started.
        co_await store->saveWelcomeConsent(m_accountId);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Korvelin: Zustimmung konnte nicht gespeichert werden (%1).").arg(errorTypeName(error));
        // The failure path writes members too, so it needs the same check as the success path.
        alive.check();
        // The error stays until a later attempt succeeds.
        m_saving = false;
        m_error = saveFailedText;
        emit formChanged();
        co_return;
    }
    alive.check();
    m_saving = false;
    emit formChanged();
    // Follows the stored consent, so Given is not announced for a consent that failed to save.
    setConsent(Consent::Given);
    startReporting();
}

void WelcomeTourModel::back()
{
    // Leaving the last page during a save is refused, as is logging out below.
    if (m_page > 0 && !m_saving)
        setPage(m_page - 1);
}

void WelcomeTourModel::logOut()
{
    if (!lastPage() || m_saving || !m_cloud)
        return;
    runDetached(m_cloud->logOut(false), QStringLiteral("welcome tour: sign-out"));
}

void WelcomeTourModel::setConsent(Consent consent)
{
    if (consent == m_consent)
        return;
    m_consent = consent;
    emit consentChanged();
}

void WelcomeTourModel::setPage(int page)
{
    // Keeps m_page a valid index, which title(), symbol() and text() rely on when they read the
    // table.
    if (page == m_page || page < 0 || page >= pageCount())
        return;
    m_page = page;
    emit pageChanged();
    // primaryEnabled depends on the page but notifies through formChanged: reaching the last page
    // without agreement turns it off.
    emit formChanged();
}

void WelcomeTourModel::startReporting()
{
    if (!m_cloud)
        return;
    // Ends the earlier timer, so coming back to the foreground does not leave two running.
    m_reporting.cancel();
    report();
    m_reporting = m_cloud->timers().periodic(reportInterval, [this] { report(); });
}

void WelcomeTourModel::report()
{
    // The timer keeps running in the background; its ticks are dropped here.
    if (m_foreground && m_cloud)
        runDetached(m_cloud->reportDevice(), QStringLiteral("welcome tour: device report"));
}

void WelcomeTourModel::setForeground(bool foreground)
{
    if (foreground == m_foreground)
        return;
    // Recorded even before consent is given, so the first report() already knows the current
    // state.
    m_foreground = foreground;
    // Back in the foreground: a report at once and a new period.
    if (foreground && m_consent == Consent::Given)
        startReporting();
}

} // namespace korvelin
