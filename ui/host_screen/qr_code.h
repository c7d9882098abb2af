#pragma once
// The QR code of a text: the symbol from libqrencode (byte mode, error correction M, the
// smallest version that holds the text, the library's mask choice) as a module matrix,
// and the item that draws it on its light panel.

#include <QBitArray>
#include <QByteArray>
#include <QColor>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace korvelin {

// The modules of one QR symbol, row by row; empty when the text did not fit a symbol.
class QrMatrix {
public:
    // Encodes the bytes as they are (no character set conversion, NUL bytes included).
    // Empty for no bytes and for more than the largest symbol holds.
    static QrMatrix encode(const QByteArray& bytes);

    bool isEmpty() const { return m_size == 0; }
    // Modules per side (21 for version 1, four more per version).
    int size() const { return m_size; }
    int version() const { return m_version; }
    // Outside the symbol every module is light.
    bool dark(int column, int row) const;

private:
    int m_size = 0;
    int m_version = 0;
    QBitArray m_modules;
};

// Draws the panel into the box: the light rounded panel and, inside its margin (the
// code's quiet zone), the dark modules edge to edge over the largest centred square.
// Module edges fall on whole pixels so that neighbours leave no seam between them.
void drawQrPanel(QPainter& painter, const QRectF& box, const QrMatrix& matrix);

class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The text to encode, as UTF-8 bytes. Text that fits no symbol leaves the panel empty.
    Q_PROPERTY(QString data READ data WRITE setData NOTIFY dataChanged)
    // The modules per side of the symbol drawn; 0 while the panel is empty.
    Q_PROPERTY(int modules READ modules NOTIFY dataChanged)

public:
    static constexpr double radius = 15;
    static constexpr double margin = 16;
    static inline const QColor panelColor {0xEA, 0xF1, 0xF8};

    explicit QrCodeItem(QQuickItem* parent = nullptr);

    const QString& data() const { return m_data; }
    void setData(const QString& data);
    int modules() const { return m_matrix.size(); }
    const QrMatrix& matrix() const { return m_matrix; }

    void paint(QPainter* painter) override;

signals:
    void dataChanged();

private:
    QString m_data;
    QrMatrix m_matrix;
};

} // namespace korvelin
