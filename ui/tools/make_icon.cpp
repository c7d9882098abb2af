// Draws the app icon: a tyre in the accent lime on the dark canvas, with the
// cyan sprint stripes behind it. Run once; the PNG is committed as assets/icon.png.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

// Paints a 512 by 512 image back to front, so each shape covers part of what came before: card,
// stripes, dark disc, tyre ring, tread, rim, spokes and hub. It returns 2 for a wrong argument
// count, 1 when the image cannot be saved and 0 otherwise.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon <output.png>\n");
        return 2;
    }
    const int size = 512;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, size, size), 112, 112);
    QLinearGradient background(0, 0, size, size);
    background.setColorAt(0, QColor(0x1B, 0x25, 0x30));
    background.setColorAt(1, QColor(0x0F, 0x14, 0x1A));
    p.fillPath(card, background);

    p.save();
    // The clip keeps the stripes inside the card, so its rounded corners stay transparent;
    // restore() lifts it again.
    p.setClipPath(card);
    QPen stripe(QColor(0x4D, 0xE6, 0xFF, 60), 26, Qt::SolidLine, Qt::FlatCap);
    p.setPen(stripe);
    for (int i = 0; i < 6; ++i) {
        // The first stripe runs from x = 665.6 at the top to 384 at the bottom, the last from
        // 275.6 to -6.
        const double top = size - 78.0 * i + 0.3 * size;
        p.drawLine(QPointF(top, 0), QPointF(top - 0.55 * size, size));
    }
    p.restore();

    const QPointF centre(size / 2.0, size / 2.0);
    // Tyre: a thick ring with tread blocks.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0F, 0x14, 0x1A));
    p.drawEllipse(centre, 178, 178);
    // A 54 wide pen on radius 138 covers 111 to 165, inside the dark disc of 178.
    QPen tyre(QColor(0xCF, 0xFC, 0x45), 54);
    p.setPen(tyre);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 138, 138);
    p.setPen(QPen(QColor(0x0F, 0x14, 0x1A), 10, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < 24; ++i) {
        const double angle = i * 2 * M_PI / 24;
        const QPointF direction(std::cos(angle), std::sin(angle));
        // The tread cuts end at 170, just past the ring's outer edge.
        p.drawLine(centre + direction * 142, centre + direction * 170);
    }
    // Rim with five spokes in cyan.
    p.setPen(QPen(QColor(0x4D, 0xE6, 0xFF), 16, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(centre, 92, 92);
    for (int i = 0; i < 5; ++i) {
        // Starting at minus 90 degrees points the first spoke up, since y grows downwards.
        const double angle = -M_PI / 2 + i * 2 * M_PI / 5;
        const QPointF direction(std::cos(angle), std::sin(angle));
        p.drawLine(centre + direction * 26, centre + direction * 86);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEA, 0xF1, 0xF8));
    p.drawEllipse(centre, 22, 22);
    p.end();
    return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
