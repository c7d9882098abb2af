#pragma once
// Ties a cancellable task to a value: the first value starts the task, a different
// value cancels it and starts it again, and the effect's end cancels it.

#include "services/tasks/tasks.h"

#include <QObject>
#include <QVariant>

#include <functional>

namespace korvelin {

class TaskEffect : public QObject {
    Q_OBJECT

public:
    using Task = std::function<QCoro::Task<>(CancelTokenPtr)>;

    explicit TaskEffect(Task task, QObject* parent = nullptr);
    ~TaskEffect() override; // cancels the running task

    QVariant value() const { return m_value; }
    // The first call starts the task; later ones restart it only when the value is not
    // the same (lists compare by content, at any depth).
    void setValue(const QVariant& value);
    // Used from the next start on; the running task keeps going.
    void setTask(Task task);

    // Lists are the same when they have the same length and the same elements in
    // order; anything else compares with ==.
    static bool same(const QVariant& a, const QVariant& b);

private:
    void start();

    Task m_task;
    QVariant m_value;
    bool m_started = false;
    CancelTokenPtr m_token;
};

} // namespace korvelin
