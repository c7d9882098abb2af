/*
 * Encodes bytes into a QR symbol with libqrencode and paints it as black squares on a rounded
 * light panel. QrCodeItem::setData encodes once per changed text and keeps the matrix, so paint()
 * draws from it without encoding again. drawQrPanel gets the painter, box and matrix as arguments
 * and so can draw without an item.
 */
#include "ui/host_screen/qr_code.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace korvelin {

namespace {

// The library allocates the symbol, so QRcode_free has to release it, on an early return as well.
struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QrMatrix QrMatrix::encode(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max())
        return {};
    // Version 0 asks for the smallest version that holds the data; the library then
    // picks the mask of the lowest penalty. Text beyond version 40 fails with ERANGE.
    const std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeData(
        static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return {};
    QrMatrix matrix;
    matrix.m_size = code->width;
    matrix.m_version = code->version;
    const qsizetype count = qsizetype {code->width} * code->width;
    matrix.m_modules.resize(count);
    // libqrencode gives one byte per module, row by row, so the index equals row * m_size +
    // column, the formula dark() reads with.
    for (qsizetype index = 0; index < count; ++index)
        matrix.m_modules.setBit(index, (code->data[index] & 1) != 0); // bit 0: dark module
    return matrix;
}

bool QrMatrix::dark(int column, int row) const
{
    // Without the column check, column m_size of row 0 would read the first module of row 1.
    if (column < 0 || row < 0 || column >= m_size || row >= m_size)
        return false;
    return m_modules.testBit(row * m_size + column);
}

void drawQrPanel(QPainter& painter, const QRectF& box, const QrMatrix& matrix)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QrCodeItem::panelColor);
    painter.drawRoundedRect(box, QrCodeItem::radius, QrCodeItem::radius);

    // A box of 232 by 200 gives 200 less 2 * 16, a side of 168, and 21 modules then get a step of
    // 8. A box no larger than its margins shows just the panel.
    const double side = std::min(box.width(), box.height()) - 2 * QrCodeItem::margin;
    if (!matrix.isEmpty() && side > 0) {
        const double left = box.center().x() - side / 2;
        const double top = box.center().y() - side / 2;
        const double step = side / matrix.size();
        // Edges are rounded from the origin, so errors don't add up and a module's right edge
        // equals its neighbour's left. With origin 16 and step 7.6 they are 16, 24 (23.6) and 31
        // (31.2): modules 8 and 7 pixels wide.
        const auto edge = [step](double origin, int index) {
            return static_cast<int>(std::lround(origin + index * step));
        };
        QPainterPath modules;
        for (int row = 0; row < matrix.size(); ++row) {
            const int y0 = edge(top, row);
            const int y1 = edge(top, row + 1);
            for (int column = 0; column < matrix.size(); ++column) {
                if (!matrix.dark(column, row))
                    continue;
                const int x0 = edge(left, column);
                modules.addRect(x0, y0, edge(left, column + 1) - x0, y1 - y0);
            }
        }
        // Whole-pixel squares drawn without smoothing: crisp for the camera, and the
        // winding fill joins neighbours into one area.
        modules.setFillRule(Qt::WindingFill);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(Qt::black);
        painter.drawPath(modules);
    }
    painter.restore();
}

QrCodeItem::QrCodeItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void QrCodeItem::setData(const QString& data)
{
    if (data == m_data)
        return;
    m_data = data;
    // The matrix has to be new before dataChanged, since modules() is read from it on that signal.
    m_matrix = QrMatrix::encode(data.toUtf8());
    emit dataChanged();
    update();
}

void QrCodeItem::paint(QPainter* painter)
{
    drawQrPanel(*painter, QRectF(QPointF(0, 0), size()), m_matrix);
}

} // namespace korvelin
