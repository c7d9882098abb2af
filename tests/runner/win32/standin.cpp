// A stand-in for the runner: a GUI-subsystem program with the runner's resources that
// starts, places, themes, cloaks and reveals its window through the Windows layer in the
// order the runner does, with a view of its own in place of the UI engine's. It reports
// each step on standard output and closes itself once the window is revealed.
//
// KORVELIN_STANDIN_VIEW: "fail" (the view cannot be created), "blank" (a view that never
// draws a frame); otherwise the view draws. KORVELIN_STANDIN_FALLBACK_MS shortens the
// reveal fallback, so a check need not wait the runner's full time.

#include "runner/win32/win32_layer.h"

#include <dwmapi.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using namespace korvelin::win32;

namespace {

constexpr wchar_t kFrameClass[] = L"KorvelinStandInWindow";
constexpr wchar_t kViewClass[] = L"KorvelinStandInView";
constexpr UINT_PTR kFallbackTimer = 1;

struct StandIn {
    HWND window = nullptr;
    HWND view = nullptr;
    bool viewDraws = true;
    std::optional<FirstFrameReveal> reveal;
};

StandIn standIn;

const char* attributeName(DWORD attribute)
{
    return attribute == kDarkModeAttribute ? "title bar" : attribute == kCloakAttribute ? "cloak" : "attribute";
}

// The real setter, with a line for each call so the checks can follow it.
HRESULT reportingSetter(HWND window, DWORD attribute, const void* value, DWORD size)
{
    const BOOL on = *static_cast<const BOOL*>(value);
    if (attribute == kDarkModeAttribute)
        std::printf("title bar: %s\n", on ? "dark" : "light");
    else
        std::printf("%s: %s\n", attributeName(attribute), on ? "on" : "off");
    return DwmSetWindowAttribute(window, attribute, value, size);
}

LRESULT CALLBACK viewProcedure(HWND view, UINT message, WPARAM first, LPARAM second)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(view, &paint);
        if (standIn.viewDraws) {
            FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            EndPaint(view, &paint);
            standIn.reveal->frameDrawn();
            return 0;
        }
        EndPaint(view, &paint);
        return 0;
    }
    return DefWindowProcW(view, message, first, second);
}

LRESULT CALLBACK frameProcedure(HWND window, UINT message, WPARAM first, LPARAM second)
{
    if (isColorizationChange(message)) {
        applyTitleBarTheme(window, reportingSetter);
        return 0;
    }
    switch (message) {
    case WM_SIZE:
        if (standIn.view) {
            RECT client;
            GetClientRect(window, &client);
            MoveWindow(standIn.view, 0, 0, client.right, client.bottom, TRUE);
        }
        return 0;
    case WM_TIMER:
        if (first == kFallbackTimer) {
            KillTimer(window, kFallbackTimer);
            standIn.reveal->fallbackElapsed();
            return 0;
        }
        break;
    case WM_DESTROY:
        standIn.window = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, first, second);
}

// The stand-in's view factory: what the runner gets from the UI engine.
HWND createView(HINSTANCE instance, HWND parent)
{
    const char* mode = std::getenv("KORVELIN_STANDIN_VIEW");
    const std::string view = mode ? mode : "";
    if (view == "fail")
        return nullptr;
    standIn.viewDraws = view != "blank";
    RECT client;
    GetClientRect(parent, &client);
    return CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom, parent,
                           nullptr, instance, nullptr);
}

UINT fallbackMilliseconds()
{
    const char* text = std::getenv("KORVELIN_STANDIN_FALLBACK_MS");
    return text ? static_cast<UINT>(std::strtoul(text, nullptr, 10)) : static_cast<UINT>(kRevealFallback.count());
}

void revealWindow()
{
    KillTimer(standIn.window, kFallbackTimer);
    cloak(standIn.window, false, reportingSetter);
    std::printf("revealed by %s\n", standIn.reveal->revealedByFallback() ? "fallback" : "first frame");
    // A stand-in has nothing more to show.
    PostMessageW(standIn.window, WM_CLOSE, 0, 0);
}

int run(HINSTANCE instance)
{
    WNDCLASSW frameClass {};
    frameClass.style = CS_HREDRAW | CS_VREDRAW;
    frameClass.lpfnWndProc = frameProcedure;
    frameClass.hInstance = instance;
    frameClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(101));
    frameClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    frameClass.lpszClassName = kFrameClass;
    std::printf("icon 101: %s\n", frameClass.hIcon ? "loaded" : "missing");
    RegisterClassW(&frameClass);

    WNDCLASSW viewClass {};
    viewClass.lpfnWndProc = viewProcedure;
    viewClass.hInstance = instance;
    viewClass.lpszClassName = kViewClass;
    RegisterClassW(&viewClass);

    standIn.window = CreateWindowExW(0, kFrameClass, L"korvelin", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!standIn.window)
        return 1;
    const unsigned dpi = monitorDpi(kWindowOrigin);
    placeWindow(standIn.window, scaledRect(kWindowOrigin, kWindowSize, dpi));
    RECT frame;
    GetWindowRect(standIn.window, &frame);
    std::printf("dpi %u: window (%ld,%ld) %ldx%ld\n", dpi, frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
    applyTitleBarTheme(standIn.window, reportingSetter);

    standIn.reveal.emplace(revealWindow);
    standIn.view = createView(instance, standIn.window);
    if (!standIn.view) {
        DestroyWindow(standIn.window);
        return reportViewFailure();
    }
    cloak(standIn.window, true, reportingSetter);
    SetTimer(standIn.window, kFallbackTimer, fallbackMilliseconds(), nullptr);
    ShowWindow(standIn.window, SW_SHOWNORMAL);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const ProcessStart start = beginProcess();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("com: %s\n", start.comInitialised ? "joined" : "not joined");
    for (const std::string& argument : collectArguments())
        std::printf("argument [%s]\n", argument.c_str());
    const int code = run(instance);
    endProcess(start);
    return code;
}
