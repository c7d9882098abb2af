#pragma once
// The base of every list a screen shows: a QAbstractListModel whose rows are replaced
// by difference. A new list is applied as removals, moves, insertions and changes of
// single rows, never as a reset, so that delegates keep their identity (animations,
// selections, decoded images) and views do not rebuild on every update.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <utility>

namespace korvelin {

// Item: a value type with operator==. KeyOf: a function object giving each item a
// hashable key; a row keeps its identity while its key stays (the n-th item of a key
// matches the n-th item of that key in the new list).
template <class Item, class KeyOf>
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }

    const QList<Item>& items() const { return m_items; }
    const Item& at(int row) const { return m_items.at(row); }

    // Makes the rows equal to the given items with the fewest signals that keep row
    // identity: rows whose key is gone are removed, rows that stay are moved into the
    // new order and changed in place, new rows are inserted.
    void setItems(const QList<Item>& items)
    {
        const QList<Key> wanted = keysOf(items);
        removeGone(wanted);
        for (qsizetype row = 0; row < items.size(); ++row) {
            const qsizetype found = m_keys.indexOf(wanted.at(row), row);
            if (found < 0) {
                beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
                m_items.insert(row, items.at(row));
                m_keys.insert(row, wanted.at(row));
                endInsertRows();
                continue;
            }
            if (found != row) {
                beginMoveRows({}, static_cast<int>(found), static_cast<int>(found), {}, static_cast<int>(row));
                m_items.move(found, row);
                m_keys.move(found, row);
                endMoveRows();
            }
            if (!(m_items.at(row) == items.at(row))) {
                m_items[row] = items.at(row);
                const QModelIndex changed = index(static_cast<int>(row));
                emit dataChanged(changed, changed);
            }
        }
    }

private:
    using Key = std::pair<decltype(KeyOf {}(std::declval<const Item&>())), int>;

    // Each item's key with its occurrence, so that equal keys still match one to one.
    static QList<Key> keysOf(const QList<Item>& items)
    {
        QList<Key> keys;
        keys.reserve(items.size());
        QHash<typename Key::first_type, int> seen;
        for (const Item& item : items) {
            auto key = KeyOf {}(item);
            const int occurrence = seen.value(key, 0);
            seen.insert(key, occurrence + 1);
            keys.append(Key {std::move(key), occurrence});
        }
        return keys;
    }

    void removeGone(const QList<Key>& wantedKeys)
    {
        const QSet<Key> wanted(wantedKeys.cbegin(), wantedKeys.cend());
        for (qsizetype row = m_items.size() - 1; row >= 0; --row) {
            if (wanted.contains(m_keys.at(row)))
                continue;
            beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
            m_items.removeAt(row);
            m_keys.removeAt(row);
            endRemoveRows();
        }
    }

    QList<Item> m_items;
    QList<Key> m_keys; // index for index with m_items
};

} // namespace korvelin
