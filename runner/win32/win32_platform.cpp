// The calls into Win32 behind win32_layer.h; built only for Windows.

#include "runner/win32/win32_layer.h"

#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>

namespace korvelin::win32 {

namespace {

HRESULT setWindowAttribute(const WindowAttributeSetter& setter, HWND window, DWORD attribute, BOOL value)
{
    if (setter)
        return setter(window, attribute, &value, sizeof value);
    return DwmSetWindowAttribute(window, attribute, &value, sizeof value);
}

// A stream has a target when its descriptor maps to a usable handle; a GUI program
// started without redirection has none.
bool hasTarget(FILE* stream)
{
    const int descriptor = _fileno(stream);
    if (descriptor < 0)
        return false;
    // -1 is no handle, -2 the run-time library's mark for "no console".
    const intptr_t osHandle = _get_osfhandle(descriptor);
    if (osHandle <= 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(osHandle); // NOLINT(performance-no-int-to-ptr): the CRT's own type
    return GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Reopens stream on the console; when that fails, stream's descriptor takes over the one
// of fallback, so the output goes where fallback's goes.
void bindToConsole(FILE* stream, int descriptor, FILE* fallback)
{
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0)
        _dup2(_fileno(fallback), descriptor);
}

bool attachDebugConsole()
{
    if (!AllocConsole())
        return false;
    bindToConsole(stdout, 1, stdout);
    bindToConsole(stderr, 2, stdout);
    std::ios::sync_with_stdio();
    return true;
}

void bindUnboundStreams()
{
    // A parent that redirected our output (korvelin.exe 2> log.txt) has already given
    // the stream its target; only streams without one go to the console.
    if (!hasTarget(stdout))
        bindToConsole(stdout, 1, stdout);
    if (!hasTarget(stderr))
        bindToConsole(stderr, 2, stdout);
    std::ios::sync_with_stdio();
}

} // namespace

ProcessStart beginProcess()
{
    ProcessStart start;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        start.console = Console::Parent;
        bindUnboundStreams();
    } else if (IsDebuggerPresent() && attachDebugConsole()) {
        start.console = Console::Debug;
    }
    start.comResult = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    start.comInitialised = start.comResult == S_OK || start.comResult == S_FALSE;
    return start;
}

void endProcess(const ProcessStart& start)
{
    // A failed CoInitializeEx (the thread already in another apartment) must not be
    // balanced: that would end the apartment someone else joined.
    if (start.comInitialised)
        CoUninitialize();
}

std::vector<std::string> collectArguments()
{
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        const auto* text = reinterpret_cast<const char16_t*>(split[i]);
        arguments.push_back(utf16ToUtf8Strict(text ? std::u16string_view(text) : std::u16string_view()));
    }
    LocalFree(static_cast<HLOCAL>(split));
    return arguments;
}

unsigned monitorDpi(Point point)
{
    HMONITOR monitor = MonitorFromPoint(POINT {point.x, point.y}, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0)
        return 96;
    return dpiX;
}

std::optional<std::uint32_t> readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void applyTitleBarTheme(HWND window, const WindowAttributeSetter& setter)
{
    const TitleBarTheme theme = titleBarTheme(readAppsUseLightTheme());
    if (theme == TitleBarTheme::Unchanged)
        return;
    setWindowAttribute(setter, window, kDarkModeAttribute, theme == TitleBarTheme::Dark ? TRUE : FALSE);
}

bool isColorizationChange(UINT message)
{
    return message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

void placeWindow(HWND window, Rect rect)
{
    SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void cloak(HWND window, bool cloaked, const WindowAttributeSetter& setter)
{
    setWindowAttribute(setter, window, kCloakAttribute, cloaked ? TRUE : FALSE);
}

} // namespace korvelin::win32
