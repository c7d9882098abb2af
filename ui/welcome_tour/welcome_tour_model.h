#pragma once
// The welcome tour of an account's first use on this device: five pages, the last
// with the privacy text and the consent toggle. Only a stored consent lets the
// signed-in app through. Once consent is known the device is reported to the
// service at once, every minute while the app is in the foreground, and whenever
// it comes back to the foreground.

#include "platform/timers.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace korvelin {

struct WelcomePage {
    QString title;
    QString symbol;
    QString text;
};

class WelcomeTourModel
    : public QObject
    , public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY inputsChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY inputsChanged REQUIRED)
    // The signed-in account; a tour belongs to one account, so the first id holds.
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY inputsChanged REQUIRED)
    // The session's tour id (empty while there is none).
    Q_PROPERTY(QString tourSession READ tourSession WRITE setTourSession NOTIFY inputsChanged)
    Q_PROPERTY(Consent consent READ consent NOTIFY consentChanged)
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(bool lastPage READ lastPage NOTIFY pageChanged)
    Q_PROPERTY(QString header READ header NOTIFY pageChanged)
    Q_PROPERTY(QString title READ title NOTIFY pageChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY pageChanged)
    Q_PROPERTY(QString text READ text NOTIFY pageChanged)
    Q_PROPERTY(QString primaryText READ primaryText NOTIFY pageChanged)
    Q_PROPERTY(bool agreed READ agreed WRITE setAgreed NOTIFY formChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY formChanged)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY formChanged)
    Q_PROPERTY(bool backShown READ backShown NOTIFY pageChanged)
    Q_PROPERTY(bool secondaryEnabled READ secondaryEnabled NOTIFY formChanged)

public:
    enum class Consent { Unknown, Missing, Given };
    Q_ENUM(Consent)

    static constexpr std::chrono::seconds reportInterval {60};
    static inline const QString sessionPreference = QStringLiteral("welcome.session.v1");
    static inline const QString saveFailedText = QStringLiteral("Speichern fehlgeschlagen. Bitte versuche es erneut.");

    explicit WelcomeTourModel(QObject* parent = nullptr);
    ~WelcomeTourModel() override;

    static const QList<WelcomePage>& pages();

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    const QString& accountId() const { return m_accountId; }
    void setAccountId(const QString& id);
    const QString& tourSession() const { return m_tourSession; }
    void setTourSession(const QString& session);

    Consent consent() const { return m_consent; }
    int page() const { return m_page; }
    static int pageCount() { return static_cast<int>(pages().size()); }
    bool lastPage() const { return m_page == pageCount() - 1; }
    // "Willkommen bei Korvelin · 2 von 5"
    QString header() const;
    QString title() const { return pages().at(m_page).title; }
    QString symbol() const { return pages().at(m_page).symbol; }
    QString text() const { return pages().at(m_page).text; }
    QString primaryText() const;
    bool agreed() const { return m_agreed; }
    void setAgreed(bool agreed);
    bool saving() const { return m_saving; }
    const QString& error() const { return m_error; }
    // "Weiter" always; "Korvelin öffnen" only once agreed and while nothing is saved.
    bool primaryEnabled() const;
    // "Zurück" from the second page on.
    bool backShown() const { return m_page > 0; }
    // "Zurück" and "Abmelden" wait while the consent is saved.
    bool secondaryEnabled() const { return !m_saving; }

    // A page's heading, for the cross-fade that shows two at once.
    Q_INVOKABLE static QString pageTitle(int index) { return pages().value(index).title; }
    Q_INVOKABLE static QString pageSymbol(int index) { return pages().value(index).symbol; }
    // The progress bar `index` (from 0) while `page` shows: lit up to that page.
    Q_INVOKABLE static QColor barColor(int index, int page, bool lightProfile);

    // Finds out whether the consent is known; the view calls it once its inputs are set.
    void start();

    // The main button: the next page, or on the last one the stored consent.
    Q_INVOKABLE void proceed();
    Q_INVOKABLE void back();
    // Signs out, keeping the account.
    Q_INVOKABLE void logOut();

    void classBegin() override { }
    // After the current event: the tour may give way to its content at once, which
    // must not happen while the view that made it is still being built.
    void componentComplete() override
    {
        QMetaObject::invokeMethod(this, &WelcomeTourModel::start, Qt::QueuedConnection);
    }

signals:
    void inputsChanged();
    void consentChanged();
    void pageChanged();
    void formChanged();

private:
    friend class WelcomeTourTestAccess;

    QCoro::Task<> restore();
    QCoro::Task<> finish();
    void setConsent(Consent consent);
    void setPage(int page);
    void startReporting();
    void report();
    void setForeground(bool foreground);

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    QString m_accountId;
    QString m_tourSession;
    bool m_started = false;
    Consent m_consent = Consent::Unknown;
    int m_page = 0;
    bool m_agreed = false;
    bool m_saving = false;
    QString m_error;
    bool m_foreground = false;
    platform::TimerHandle m_reporting;
};

} // namespace korvelin
