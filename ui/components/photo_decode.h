#pragma once
// Decoding of car photo bytes at thumbnail size. The bytes may come from other
// users through the service, so they are treated as untrusted: size limits
// first, then a scaled decode.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace korvelin {

inline constexpr qsizetype maxPhotoBytes = qsizetype {16} * 1024 * 1024;
inline constexpr int maxPhotoPixels = 8192; // per side

// `bytes` scaled down to fit `box` with the aspect ratio kept, never enlarged; a
// null image for empty or undecodable bytes and for pictures beyond the limits.
QImage decodeThumbnail(const QByteArray& bytes, QSize box);

} // namespace korvelin
