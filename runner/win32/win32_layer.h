#pragma once
// The Windows side of the runner, free of Qt so that it cross-builds with MinGW and runs
// under Wine. The decisions are plain functions that build and are tested everywhere;
// the calls into Win32 exist only on Windows.
//
// Order of use in the runner's main on Windows: beginProcess() before anything of Qt
// (Qt's message handler decides once whether stderr is a console), the window functions
// once the native window exists, endProcess() after every Qt object is gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvelin::win32 {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A window's outer frame in physical pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The main window in units of 96 DPI, scaled by the DPI of the monitor nearest its origin.
inline constexpr Point kWindowOrigin {10, 10};
inline constexpr Size kWindowSize {1280, 720};

// What a failed view leaves on standard error before the process ends with exit code 1.
inline constexpr std::string_view kViewFailureLine = "Failed to create view controller.";

// The longest text converted; longer ones are cut there, as the system's own limit for
// a command line is.
inline constexpr std::size_t kMaxConvertedUnits = 32767;

// UTF-16 to UTF-8 that refuses rather than repairs: the text ends at its first NUL and
// after kMaxConvertedUnits units; any unpaired surrogate (also one left by the cut) gives
// "". An argument that cannot be read arrives empty, never altered.
std::string utf16ToUtf8Strict(std::u16string_view text);

// origin and size scaled by dpi / 96, each truncated toward zero (exactly, in integers).
Rect scaledRect(Point origin, Size size, unsigned dpi);

enum class TitleBarTheme { Unchanged, Dark, Light };

// The title bar follows the user's "AppsUseLightTheme": missing leaves the system's
// drawing alone, 0 is dark, any other value light.
TitleBarTheme titleBarTheme(std::optional<std::uint32_t> appsUseLightTheme);

// Writes kViewFailureLine and a line break to standard error and returns the exit code 1.
int reportViewFailure();

// A window kept hidden (cloaked) until its first frame is shown exactly once: on that
// frame, or when kRevealFallback has passed without one, so a view that never draws still
// leaves a visible window instead of a process with none. The caller owns the timer.
inline constexpr std::chrono::milliseconds kRevealFallback {2000};

class FirstFrameReveal {
public:
    explicit FirstFrameReveal(std::function<void()> reveal);
    void frameDrawn();
    void fallbackElapsed();
    bool revealed() const { return m_revealed; }
    // Whether the fallback, not a frame, revealed the window.
    bool revealedByFallback() const { return m_byFallback; }

private:
    void revealOnce(bool byFallback);

    std::function<void()> m_reveal;
    bool m_revealed = false;
    bool m_byFallback = false;
};

#ifdef _WIN32

enum class Console { None, Parent, Debug };

struct ProcessStart {
    Console console = Console::None;
    HRESULT comResult = E_FAIL;
    // S_OK or S_FALSE: only then does endProcess balance it with CoUninitialize.
    bool comInitialised = false;
};

// Attaches to the parent's console (binding only the standard streams that have no
// target yet, so a redirection by the parent stays), or allocates a console when a
// debugger is attached; then joins COM as a single-threaded apartment.
ProcessStart beginProcess();

// Leaves COM when beginProcess joined it. Call it after every COM user (Qt's window,
// multimedia and Bluetooth objects) is destroyed.
void endProcess(const ProcessStart& start);

// The process's command-line arguments without the program name, each converted with
// utf16ToUtf8Strict; empty when the command line cannot be split.
std::vector<std::string> collectArguments();

// The effective DPI of the monitor nearest to point (96 when it cannot be read).
unsigned monitorDpi(Point point);

// Reads HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize
// "AppsUseLightTheme" as a DWORD; nullopt when missing or of another type.
std::optional<std::uint32_t> readAppsUseLightTheme();

// DwmSetWindowAttribute's shape, so tests can see the call.
using WindowAttributeSetter = std::function<HRESULT(HWND, DWORD, const void*, DWORD)>;

// The attribute that darkens a title bar; older MinGW headers lack its name.
inline constexpr DWORD kDarkModeAttribute = 20;
inline constexpr DWORD kCloakAttribute = 13;

// Sets the title bar from the registry value read now: nothing when it is missing.
void applyTitleBarTheme(HWND window, const WindowAttributeSetter& setter = {});

// The message on which the title bar is applied again.
bool isColorizationChange(UINT message);

// Moves and sizes the outer frame to exactly rect, without changing Z order or focus.
void placeWindow(HWND window, Rect rect);

// Cloaks (hides from view while it still renders) or uncloaks a top-level window.
void cloak(HWND window, bool cloaked, const WindowAttributeSetter& setter = {});

#endif

} // namespace korvelin::win32
