/*
 * Starts a cancellable task whenever a watched value changes. setValue compares the new value with
 * the stored one and calls start, which cancels the previous token, makes a new one and queues the
 * launch on the event loop. The queued call checks the token it captured, so a launch overtaken by
 * a later change does nothing.
 */
#include "services/tasks/task_effect.h"

#include "platform/debug_log.h"

#include <QMetaObject>
#include <QMetaType>

namespace korvelin {

TaskEffect::TaskEffect(Task task, QObject* parent)
    : QObject(parent)
    , m_task(std::move(task))
{ }

TaskEffect::~TaskEffect()
{
    if (m_token)
        m_token->cancel();
}

void TaskEffect::setValue(const QVariant& value)
{
    const bool restart = !m_started || !same(m_value, value);
    m_value = value;
    if (restart) {
        m_started = true;
        start();
    }
}

void TaskEffect::setTask(Task task)
{
    m_task = std::move(task);
}

bool TaskEffect::same(const QVariant& a, const QVariant& b)
{
    const auto isList = [](const QVariant& v) { return v.typeId() == QMetaType::QVariantList; };
    // A list against a non-list also ends up here and is left to QVariant's own comparison.
    if (!isList(a) || !isList(b))
        return a == b;
    const QVariantList left = a.toList();
    const QVariantList right = b.toList();
    if (left.size() != right.size())
        return false;
    for (qsizetype i = 0; i < left.size(); ++i) {
        if (!same(left[i], right[i]))
            return false;
    }
    return true;
}

void TaskEffect::start()
{
    // The earlier launch may still be queued and holds this old token: two changes within one
    // event leave the first launch cancelled, and only the second calls the task.
    if (m_token)
        m_token->cancel();
    auto token = std::make_shared<CancelToken>();
    m_token = token;
    // Runs after the current event, so two changes in a row start the task once.
    QMetaObject::invokeMethod(
        this,
        [this, token] {
            if (token->cancelled() || !m_task)
                return;
            const QString context = QStringLiteral("Hintergrundaufgabe fehlgeschlagen");
            // Catches what the task function throws before it hands over a coroutine; errors from
            // the coroutine itself are dealt with in runDetached.
            try {
                runDetached(m_task(token), context);
            } catch (const std::exception& error) {
                qCDebug(lcTasks).noquote() << context + QStringLiteral(": ") + QString::fromUtf8(error.what());
            }
        },
        Qt::QueuedConnection);
}

} // namespace korvelin
