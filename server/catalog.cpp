/*
 * Holds a fixed list of slot cars and answers three questions about it: which item has a given
 * key, which items match a typed query, and what an item looks like. An exact lookup takes two
 * steps: lookupKey turns the user's text into a five-digit key, and find expects that key rather
 * than the raw text. The pointers that find and search return point into the catalogue's own list,
 * so they must not outlive it. Pictures are drawn on first request and then served from a cache
 * keyed by article number.
 */
#include "server/catalog.h"

#include "core/models/models.h"
#include "core/sorell_json/sorell_json.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <stdexcept>

namespace korvelin::server {

namespace {

constexpr qsizetype kKeyLength = 5;
constexpr qsizetype kMaxQueryLength = 64;

QList<CatalogItem> builtIn()
{
    QFile file(QStringLiteral(":/korvelin-service/catalog.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Katalog fehlt im Programm");
    const QByteArray text = file.readAll();
    const Json list = parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    QList<CatalogItem> items;
    for (const Json& item : list)
        items.push_back(CatalogItem {readRequired(item, "article", asText), readRequired(item, "designation", asText),
                                     readRequired(item, "scale", asText)});
    return items;
}

// True for an empty text as well, so callers check the length or emptiness themselves. Only ASCII
// digits count; digits of other scripts do not.
bool allDigits(const QString& text)
{
    return std::ranges::all_of(text, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

Catalog::Catalog()
    : Catalog(builtIn())
{ }

Catalog::Catalog(QList<CatalogItem> items)
    : m_items(std::move(items))
{ }

std::optional<QString> Catalog::lookupKey(const QString& article)
{
    // The length is checked on the raw text, before any work is spent on deriving a key from it.
    if (article.size() > kMaxQueryLength)
        return std::nullopt;
    QString key = Car::articleKey(article);
    if (key.size() != kKeyLength || !allDigits(key))
        return std::nullopt;
    return key;
}

const CatalogItem* Catalog::find(const QString& key) const
{
    for (const CatalogItem& item : m_items)
        if (Car::articleKey(item.article) == key)
            return &item;
    return nullptr;
}

QList<const CatalogItem*> Catalog::search(const QString& query, qsizetype limit) const
{
    const QString text = query.trimmed();
    QList<const CatalogItem*> found;
    if (text.isEmpty() || text.size() > kMaxQueryLength)
        return found;
    const QString key = Car::articleKey(text);
    // An empty key has to be kept out here: every article starts with the empty string, so it
    // would match the whole list.
    if (!key.isEmpty() && allDigits(key))
        for (const CatalogItem& item : m_items)
            if (found.size() < limit && (item.article.startsWith(key) || Car::articleKey(item.article).startsWith(key)))
                found.push_back(&item);
    for (const CatalogItem& item : m_items)
        if (found.size() < limit && !found.contains(&item) && item.designation.contains(text, Qt::CaseInsensitive))
            found.push_back(&item);
    return found;
}

QByteArray Catalog::picture(const CatalogItem& item) const
{
    const auto cached = m_pictures.constFind(item.article);
    if (cached != m_pictures.cend())
        return *cached;
    // A side view of a car in a colour of its own; no text, so no fonts.
    const QByteArray hash = QCryptographicHash::hash(item.article.toUtf8(), QCryptographicHash::Sha256);
    // The first hash byte picks the hue, so an article keeps its colour across restarts: 0 gives
    // 0, 128 gives 180, 255 gives 359, the highest hue allowed. Without the cast a signed char
    // could make the hue negative.
    const QColor paint = QColor::fromHsv(static_cast<unsigned char>(hash[0]) * 359 / 255, 170, 220);
    QImage image(240, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QPainterPath body;
        body.addRoundedRect(QRectF(14, 52, 212, 36), 14, 14);
        QPainterPath cabin;
        cabin.moveTo(70, 54);
        cabin.lineTo(98, 28);
        cabin.lineTo(158, 28);
        cabin.lineTo(186, 54);
        cabin.closeSubpath();
        painter.setBrush(paint);
        // Body and cabin overlap between y 52 and 54; uniting them gives one silhouette.
        painter.drawPath(body.united(cabin));
        painter.setBrush(QColor(30, 40, 52, 200));
        painter.drawRect(QRectF(104, 34, 48, 18));
        painter.setBrush(QColor(24, 24, 24));
        painter.drawEllipse(QPointF(62, 88), 17, 17);
        painter.drawEllipse(QPointF(178, 88), 17, 17);
        painter.setBrush(QColor(190, 190, 190));
        painter.drawEllipse(QPointF(62, 88), 7, 7);
        painter.drawEllipse(QPointF(178, 88), 7, 7);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    m_pictures.insert(item.article, png);
    return png;
}

} // namespace korvelin::server
