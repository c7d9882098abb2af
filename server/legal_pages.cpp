/*
 * Builds two fixed German HTML pages and registers the GET routes that answer with them. Each page
 * function passes its title, lead and sections to one shared builder, which escapes the texts,
 * joins them into a single HTML string and hands that to htmlPage. The route handlers build the
 * page anew on each request, so no state is kept between calls. The wording is compiled in, and
 * changing it means rebuilding the service.
 */
#include "server/legal_pages.h"

#include "server/result_page.h"

#include <QStringList>

namespace korvelin::server {

namespace {

// One block of a page: the heading becomes an h2 and each string below it a paragraph of its own.
// An empty list leaves the heading standing alone.
struct Section {
    QString heading;
    QStringList paragraphs;
};

// Every text goes through the escaper, though all of it is ours: one path for
// every page the service writes.
Document legalPage(const QString& title, const QString& lead, const QList<Section>& sections)
{
    // Escaping happens piece by piece as the markup grows. Escaping the finished string instead
    // would turn the tags themselves into visible text.
    std::string content = "<h1>" + htmlEscaped(title) + "</h1><p class=\"sub\">" + htmlEscaped(lead) + "</p>";
    for (const Section& section : sections) {
        content += "<h2>" + htmlEscaped(section.heading) + "</h2>";
        for (const QString& paragraph : section.paragraphs)
            content += "<p>" + htmlEscaped(paragraph) + "</p>";
    }
    return htmlPage(title + QStringLiteral(" – Korvelin"), content);
}

} // namespace

Document privacyPage()
{
    // Neighbouring literals inside one QStringLiteral join into one paragraph, and a comma between
    // two QStringLiterals starts the next. The space before each closing quote keeps the words
    // apart at the joins. The text makes concrete statements, such as Argon2id for passwords and
    // no cookies, so a change in what the service stores has to be matched here.
    return legalPage(
        QStringLiteral("Datenschutz"),
        QStringLiteral("Welche Daten der Korvelin-Dienst speichert, wozu, und wie du sie wieder löschst."),
        {
            {QStringLiteral("Dein Konto"),
             {QStringLiteral("Für dein Konto speichert der Dienst Vor- und Nachname, E-Mail-Adresse, Benutzername und, "
                             "wenn du sie angibst, deine Telefonnummer. Dein Passwort wird nie gespeichert, nur ein "
                             "Argon2id-Hashwert davon."),
              QStringLiteral("Jede Anmeldung erhält einen zufälligen Schlüssel, von dem der Dienst nur einen "
                             "SHA-256-Hashwert aufbewahrt. Abmelden macht ihn ungültig.")}},
            {QStringLiteral("Deine Rennen und deine Garage"),
             {QStringLiteral("Gespeichert wird, was die App für dich hochlädt: Rennergebnisse und Aufzeichnungen, "
                             "Fahrer- und Streckenprofile, Autos deiner Garage mit ihren Fotos, Online-Räume mit "
                             "ihren Startplätzen sowie Freigaben an andere Konten."),
              QStringLiteral("Andere sehen davon nur, was du freigibst oder in einem gemeinsamen Rennen fährst: deinen "
                             "Anzeigenamen, dein Auto und deine Runden.")}},
            {QStringLiteral("Geräte"),
             {QStringLiteral("Zu jedem angemeldeten Gerät speichert der Dienst Plattform, Modell und App-Version, "
                             "für Mitteilungen außerdem den Push-Schlüssel des Geräts.")}},
            {QStringLiteral("Was nicht geschieht"),
             {QStringLiteral("Der Dienst setzt keine Cookies, bindet keine fremden Inhalte ein, führt kein Tracking "
                             "durch und gibt keine Daten an Dritte weiter. Passwörter und Anmeldeschlüssel erscheinen "
                             "in keinem Protokoll.")}},
            {QStringLiteral("Löschen"),
             {QStringLiteral("In der App kannst du dein Konto unter Einstellungen löschen. Dann entfernt der Dienst "
                             "dein Konto mit den dazu gespeicherten Daten; geteilte Ergebnislinks werden ungültig.")}},
        });
}

Document legalNoticePage()
{
    // The operator is described only in general terms, since nothing here is filled in from the
    // configuration.
    return legalPage(
        QStringLiteral("Impressum"), QStringLiteral("Angaben zum Anbieter dieses Korvelin-Dienstes."),
        {
            {QStringLiteral("Anbieter"),
             {QStringLiteral("Dieser Dienst ist eine Instanz von korvelin-service. Verantwortlich für Betrieb und "
                             "Inhalt ist, wer diese Instanz betreibt; auf einem eigenen Rechner bist das du.")}},
            {QStringLiteral("Korvelin"),
             {QStringLiteral("Korvelin ist eine Rennleitung für digitale Autorennbahnen. Die App und dieser Dienst "
                             "stehen in keiner Verbindung zu Herstellern von Rennbahnen.")}},
        });
}

void addLegalRoutes(Api& api)
{
    // Both handlers ignore the call and capture nothing, so the reply is the same whatever the
    // request carries.
    api.route(Method::Get, "/datenschutz", [](const Call&) { return Reply {Status::Ok, privacyPage()}; });
    api.route(Method::Get, "/impressum", [](const Call&) { return Reply {Status::Ok, legalNoticePage()}; });
}

} // namespace korvelin::server
