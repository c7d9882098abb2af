#pragma once
// The search for a catalogue car by its article number: suggestions while the user
// types, and the lookup of the chosen one, whose car goes to whoever shows the field.
// Also the thumbnail's address rule for QML.

#include "core/models/models.h"
#include "services/api_models/garage_records.h"
#include "services/cloud/cloud.h"
#include "services/tasks/task_effect.h"
#include "ui/models/keyed_list_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace korvelin {

// The catalogue thumbnail's rule as QML sees it: the address it may load, or an empty
// one for the symbol.
class CatalogueImage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Takes an address or its text; anything that is not a web address gives none.
    Q_INVOKABLE static QUrl loadable(const QVariant& address);
};

// One suggestion row: the catalogue hit with the address its thumbnail may load.
struct ArticleSuggestion {
    QString article;
    QString designation;
    QUrl image; // empty: the symbol shows
    bool operator==(const ArticleSuggestion&) const = default;
};

struct ArticleSuggestionKey {
    QString operator()(const ArticleSuggestion& suggestion) const { return suggestion.article; }
};

// The suggestions in the service's order.
class ArticleSuggestionList : public KeyedListModel<ArticleSuggestion, ArticleSuggestionKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { ArticleRole = Qt::UserRole + 1, DesignationRole, ImageRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The picked car travels to QML and back as a QVariant holding a Car (the QML only passes
// it on, to GhostCarEditorModel.appendPicked for one); pickedCar() reads it in C++.
class RaceArticlePickerModel
    : public QObject
    , public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Optional: without the client nothing is suggested and every lookup fails.
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(korvelin::ArticleSuggestionList* suggestions READ suggestions CONSTANT)
    Q_PROPERTY(bool looking READ looking NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)

public:
    static inline const QString lookupFailedText =
        QStringLiteral("Das Auto konnte nicht geladen werden. Versuche es erneut.");
    // The pause after the last keystroke before the service is asked.
    static constexpr std::chrono::milliseconds typingPause {160};

    explicit RaceArticlePickerModel(QObject* parent = nullptr);
    ~RaceArticlePickerModel() override;

    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    QString query() const { return m_query; }
    // Every change, even to the empty text, starts the suggestions afresh.
    void setQuery(const QString& query);
    ArticleSuggestionList* suggestions() { return &m_suggestions; }
    // A lookup runs; the suggestions take no choice meanwhile.
    bool looking() const { return m_looking; }
    QString message() const { return m_message; }

    // Looks up the car of the suggestion in that row; nothing while a lookup runs or for
    // a row that is not there.
    Q_INVOKABLE void pick(int row);

    // The car in a value of picked(); none for anything else.
    static std::optional<Car> pickedCar(const QVariant& value);

    void classBegin() override { }
    // The suggestions follow the text from the moment the field is shown.
    void componentComplete() override;

signals:
    void cloudChanged();
    void queryChanged();
    void stateChanged();
    // The looked-up car (a QVariant holding a Car).
    void picked(const QVariant& car);

private:
    QCoro::Task<> suggest(CancelTokenPtr token);
    QCoro::Task<> lookUp(QString article);
    void showSuggestions(const QList<VehicleSuggestion>& found);

    QPointer<Cloud> m_cloud;
    QString m_query;
    bool m_looking = false;
    QString m_message;
    ArticleSuggestionList m_suggestions;
    TaskEffect m_suggestTask;
};

} // namespace korvelin
