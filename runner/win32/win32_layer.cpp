/*
 * Holds the runner's decisions that need no Win32 call: strict text conversion, DPI scaling, the
 * title bar's theme and the one-time reveal. The conversion and the scaling are pure functions of
 * their arguments. FirstFrameReveal is the one part with state: the first frame and the fallback
 * timer both end in revealOnce, and whichever comes first runs the callback.
 */
#include "runner/win32/win32_layer.h"

#include <cstdio>
#include <utility>

namespace korvelin::win32 {

namespace {

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// The product is formed in 64 bits before the division, so a large coordinate does not overflow an
// int. At 144 DPI 1280 becomes 1920; at 120 DPI -10 becomes -12, not -13.
int scaled(int value, unsigned dpi)
{
    // Integer division truncates toward zero, also for an origin left of the primary monitor.
    return static_cast<int>(static_cast<std::int64_t>(value) * dpi / 96);
}

} // namespace

std::string utf16ToUtf8Strict(std::u16string_view text)
{
    text = text.substr(0, kMaxConvertedUnits);
    text = text.substr(0, text.find(u'\0'));
    std::string out;
    // One unit gives at most three bytes and a surrogate pair four, so the buffer does not grow in
    // the loop.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 == text.size() || !isLowSurrogate(text[i + 1]))
                return {};
            const char32_t low = text[++i];
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
        } else if (isLowSurrogate(unit)) {
            return {};
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

Rect scaledRect(Point origin, Size size, unsigned dpi)
{
    return {scaled(origin.x, dpi), scaled(origin.y, dpi), scaled(size.width, dpi), scaled(size.height, dpi)};
}

TitleBarTheme titleBarTheme(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return TitleBarTheme::Unchanged;
    return *appsUseLightTheme == 0 ? TitleBarTheme::Dark : TitleBarTheme::Light;
}

int reportViewFailure()
{
    // A string_view promises no terminating NUL, so the length goes along as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kViewFailureLine.size()), kViewFailureLine.data());
    std::fflush(stderr);
    return 1;
}

FirstFrameReveal::FirstFrameReveal(std::function<void()> reveal)
    : m_reveal(std::move(reveal))
{ }

void FirstFrameReveal::frameDrawn()
{
    revealOnce(false);
}

void FirstFrameReveal::fallbackElapsed()
{
    revealOnce(true);
}

void FirstFrameReveal::revealOnce(bool byFallback)
{
    if (m_revealed)
        return;
    // Set before the callback runs, so a call made from inside it returns at once. A later frame
    // also leaves m_byFallback as the first call set it.
    m_revealed = true;
    m_byFallback = byFallback;
    if (m_reveal)
        m_reveal();
}

} // namespace korvelin::win32
