#pragma once
// Reading a QR code back from a picture of the screen, as a guest's camera would.

#include <QByteArray>
#include <QImage>
#include <QString>

// Texts as UTF-8 (std::string), not wide strings.
#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8
#endif
#include <ZXing/ReadBarcode.h>

#include <optional>

namespace korvelin::testing {

// What a decoder reads from the picture: the raw bytes and the error correction level.
struct DecodedQr {
    QByteArray bytes;
    QString level;
};

inline std::optional<DecodedQr> decodeQr(const QImage& picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result =
        ZXing::ReadBarcode(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                            static_cast<int>(grey.bytesPerLine())),
                           hints);
    if (!result.isValid())
        return std::nullopt;
    const ZXing::ByteArray& bytes = result.bytes();
    return DecodedQr {QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                      QString::fromStdString(result.ecLevel())};
}

} // namespace korvelin::testing
