/*
 * Turns typed text into catalogue suggestions and a chosen row into a looked-up car. The query is
 * handed to m_suggestTask, whose coroutine empties the list, waits out the typing pause, asks the
 * garage service and fills the list if the text is still current. Picking a row starts lookUp()
 * beside that task; m_looking admits one lookup at a time, and it ends in picked() or in a
 * message. Both coroutines guard against the model being destroyed while they wait.
 */
#include "ui/new_race_screen/race_article_picker_model.h"

#include "services/cloud/cloud_garage.h"
#include "services/tasks/tasks.h"
#include "ui/models/loadable_image.h"

#include <QMetaType>

#include <exception>
#include <utility>

namespace korvelin {

QUrl CatalogueImage::loadable(const QVariant& address)
{
    // The type is compared exactly, with no conversion: a number or a null value from QML matches
    // neither branch and gives an empty address.
    if (address.metaType() == QMetaType::fromType<QUrl>())
        return loadableImage(address.toUrl());
    if (address.metaType() == QMetaType::fromType<QString>())
        return loadableImage(QUrl(address.toString()));
    return {};
}

QVariant ArticleSuggestionList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ArticleSuggestion& suggestion = at(index.row());
    switch (role) {
    case ArticleRole:
        return suggestion.article;
    case DesignationRole:
    case Qt::DisplayRole:
        return suggestion.designation;
    case ImageRole:
        return suggestion.image;
    default:
        return {};
    }
}

QHash<int, QByteArray> ArticleSuggestionList::roleNames() const
{
    return {{ArticleRole, "article"}, {DesignationRole, "designation"}, {ImageRole, "image"}};
}

RaceArticlePickerModel::RaceArticlePickerModel(QObject* parent)
    : QObject(parent)
    , m_suggestTask([this](CancelTokenPtr token) { return suggest(std::move(token)); })
{ }

// The suggestion task's token is cancelled with the task effect.
RaceArticlePickerModel::~RaceArticlePickerModel() = default;

void RaceArticlePickerModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    m_cloud = cloud;
    emit cloudChanged();
}

void RaceArticlePickerModel::setQuery(const QString& query)
{
    if (query != m_query) {
        m_query = query;
        emit queryChanged();
    }
    // Stands outside the check above, so the task effect is handed the text even when it equals
    // the stored one.
    m_suggestTask.setValue(m_query);
}

void RaceArticlePickerModel::componentComplete()
{
    m_suggestTask.setValue(m_query);
}

QCoro::Task<> RaceArticlePickerModel::suggest(CancelTokenPtr token)
{
    const ObjectGuard alive(this);
    // Sent as typed: spaces are the service's to ignore.
    const QString text = m_query;
    // Emptied before the pause, so rows of the former text are gone while the new one waits, and
    // stay gone when the new text is empty.
    showSuggestions({});
    const QPointer<Cloud> cloud = m_cloud;
    if (text.isEmpty() || !cloud)
        co_return;
    // The next keystroke cancels the token, and the wait then ends the task.
    co_await token->sleep(cloud->timers(), typingPause);
    alive.check();
    // Both may have changed during the pause: the client is held weakly, and m_query may have
    // moved on from the copy in text.
    if (!cloud || m_query != text)
        co_return;
    QList<VehicleSuggestion> found;
    try {
        QCoro::Task<QList<VehicleSuggestion>> request = cloud->garage().suggestVehicles(text, token);
        found = co_await std::move(request);
    } catch (const std::exception&) {
        // The user may type on; suggestions that failed show nothing.
        co_return;
    }
    alive.check();
    // A late answer must not fill the list under a newer text, so the text is compared as well as
    // the token.
    if (token->cancelled() || m_query != text)
        co_return;
    showSuggestions(found);
}

void RaceArticlePickerModel::showSuggestions(const QList<VehicleSuggestion>& found)
{
    QList<ArticleSuggestion> rows;
    rows.reserve(found.size());
    for (const VehicleSuggestion& suggestion : found)
        rows.append({.article = suggestion.article,
                     .designation = suggestion.designation,
                     .image = loadableImage(suggestion.image)});
    m_suggestions.setItems(rows);
}

void RaceArticlePickerModel::pick(int row)
{
    if (m_looking || row < 0 || row >= m_suggestions.rowCount())
        return;
    m_looking = true;
    emit stateChanged();
    // The article number goes into the coroutine by value, so the list may be refilled or emptied
    // while the lookup runs.
    runDetached(lookUp(m_suggestions.at(row).article), QStringLiteral("look up a catalogue car"));
}

QCoro::Task<> RaceArticlePickerModel::lookUp(QString article)
{
    const ObjectGuard alive(this);
    std::optional<Car> car;
    try {
        // Without a client car stays empty, and the run ends in the same message as a failed
        // request.
        if (const QPointer<Cloud> cloud = m_cloud) {
            QCoro::Task<Car> request = cloud->garage().lookupVehicle(std::move(article));
            car = co_await std::move(request);
        }
    } catch (const std::exception&) {
        // Shown as the picker's own text below.
    }
    if (!alive.alive())
        co_return;
    if (car) {
        emit picked(QVariant::fromValue(*car));
        // Whoever took the car may have closed the field.
        if (!alive.alive())
            co_return;
        // The empty text clears the suggestions through their task.
        m_message.clear();
        // m_looking is still true here, so a pick made in answer to queryChanged is ignored.
        setQuery(QString());
    } else {
        // Query and suggestions stay as they are, so the same row can be picked again.
        m_message = lookupFailedText;
    }
    m_looking = false;
    emit stateChanged();
}

std::optional<Car> RaceArticlePickerModel::pickedCar(const QVariant& value)
{
    // The exact type match is what makes the cast below valid; the caller gets a copy of the car.
    if (value.metaType() != QMetaType::fromType<Car>())
        return std::nullopt;
    return *static_cast<const Car*>(value.constData());
}

} // namespace korvelin
