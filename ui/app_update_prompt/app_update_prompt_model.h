#pragma once
// Once per start: asks the service on the built-in origin whether a newer build
// exists and, when the home page is on top, offers to open the download page.
// Every failure of the check ends it silently; only a download page that cannot be
// opened is reported.

#include "services/cloud/cloud.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace korvelin {

class AppUpdatePromptModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged REQUIRED)
    // Whether the page holding the prompt is on top (no dialog, sheet or page above it).
    Q_PROPERTY(bool homeOnTop READ homeOnTop WRITE setHomeOnTop NOTIFY homeOnTopChanged)
    // The running app's version, "major.minor.patch+build"; the build's by default.
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(Outcome outcome READ outcome NOTIFY outcomeChanged)
    Q_PROPERTY(QString downloadPage READ downloadPageText CONSTANT)

public:
    // How the one check of this start ended, or where it stands.
    enum class Outcome {
        NotStarted,
        Checking,      // also while a notice waits for the current event to end
        NoBuildNumber, // the version carries no integer build number
        Failed,        // no answer, a time-out, another status, not JSON, not an object
        UpToDate,      // no notice in the answer
        Covered,       // a notice, but something else was on top of the home page
        Offered,       // the dialog is open
        Declined,
        Opened,
        OpenFailed,
    };
    Q_ENUM(Outcome)

    static constexpr std::chrono::seconds timeLimit {6};

    explicit AppUpdatePromptModel(QObject* parent = nullptr);

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    bool homeOnTop() const { return m_homeOnTop; }
    void setHomeOnTop(bool onTop);
    const QString& version() const { return m_version; }
    void setVersion(const QString& version);
    Outcome outcome() const { return m_outcome; }
    // The built-in origin's root page at the fragment "app-download".
    QUrl downloadPage() const;
    QString downloadPageText() const { return downloadPage().toString(); }

    // Runs the check once; later calls do nothing. The view calls it after its first frame.
    Q_INVOKABLE void start();
    // The dialog's answer: true opens the download page.
    Q_INVOKABLE void answer(bool open);

signals:
    void cloudChanged();
    void homeOnTopChanged();
    void versionChanged();
    void outcomeChanged();
    // A newer build: the view shows the update dialog and calls answer().
    void updateOffered();
    // The download page could not be opened.
    void alertRequested(const QString& title, const QString& message);

private:
    QCoro::Task<> check();
    void offer();
    void setOutcome(Outcome outcome);

    QPointer<Cloud> m_cloud;
    bool m_homeOnTop = true;
    QString m_version;
    Outcome m_outcome = Outcome::NotStarted;
};

} // namespace korvelin
