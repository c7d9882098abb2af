#pragma once
// The service's own small catalogue of slot cars (assets/catalog.json, built
// into the program): looked up by article number or barcode, searched by
// article prefix or words of the designation, each with a drawn picture.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace korvelin::server {

struct CatalogItem {
    QString article;
    QString designation;
    QString scale;
};

class Catalog {
public:
    // The built-in catalogue.
    Catalog();
    explicit Catalog(QList<CatalogItem> items);

    // The key of a well-formed article number or barcode (five digits once
    // the article key is taken), else none.
    static std::optional<QString> lookupKey(const QString& article);

    const CatalogItem* find(const QString& key) const;
    // Article numbers or their keys that begin with the query's key first, then designations
    // that contain the query (ignoring case); at most `limit`.
    QList<const CatalogItem*> search(const QString& query, qsizetype limit = 10) const;

    // A PNG picture of the item, drawn once.
    QByteArray picture(const CatalogItem& item) const;

private:
    QList<CatalogItem> m_items;
    mutable QHash<QString, QByteArray> m_pictures;
};

} // namespace korvelin::server
