// Checks of the Windows layer against the system itself, run under Wine: the strict
// conversion agrees with WideCharToMultiByte, the arguments survive a real command line,
// COM is left exactly as balanced as it was joined, and the title bar follows the
// registry after creation and on the colour-change message. Prints one line per check;
// the exit code is the number of failures.

#include "runner/win32/win32_layer.h"

#include <objbase.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace korvelin::win32;

namespace {

// The COM checks add to this from other threads, but each thread is joined before the next one
// starts, so no lock is needed.
int failures = 0;

void check(bool ok, const char* name, const std::string& detail = {})
{
    if (ok) {
        std::printf("ok   %s\n", name);
    } else {
        ++failures;
        std::printf("FAIL %s%s%s\n", name, detail.empty() ? "" : ": ", detail.c_str());
    }
}

// The conversion as the system does it, from a NUL-terminated text.
std::string systemConversion(const wchar_t* text)
{
    // The same limit as the layer's is applied by hand, since the system call has none. The length
    // leaves out the NUL, so the output has no terminator to strip.
    const int length = static_cast<int>(wcsnlen(text, kMaxConvertedUnits));
    // With no buffer the call only measures. WC_ERR_INVALID_CHARS makes it fail with 0 on an
    // unpaired surrogate instead of writing a replacement character; a length of 0 also gives 0,
    // so empty text ends here too.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), size, nullptr, nullptr) == 0)
        return {};
    return out;
}

void checkConversionAgreesWithSystem()
{
    // This text is one unit over the limit, and the cut leaves only the high half of the pair, so
    // both sides must return an empty string.
    std::wstring pairAtCut(kMaxConvertedUnits - 1, L'a');
    pairAtCut.append(L"\U0001F3C1");
    const std::vector<std::wstring> texts = {
        L"",        L"b c",     L"Gr\u00F6\u00DFe \u20AC", L"\U0001F3C1",
        L"a\xD800", L"\xDC00z", L"\xDC00\xD800",           std::wstring(kMaxConvertedUnits + 5, L'a'),
        pairAtCut};
    std::string mismatches;
    for (const std::wstring& text : texts) {
        // wchar_t is 16 bits wide on Windows, so the units can be read as char16_t unchanged.
        const std::string ours = utf16ToUtf8Strict(reinterpret_cast<const char16_t*>(text.c_str()));
        if (ours != systemConversion(text.c_str()))
            mismatches += " [" + std::to_string(text.size()) + " units]";
    }
    check(mismatches.empty(), "conversion agrees with WideCharToMultiByte", mismatches);
    // Agreement alone would also hold if both sides produced the same replacement text; this pins
    // the result to empty.
    check(utf16ToUtf8Strict(u"\xD800").empty() && systemConversion(L"\xD800").empty(), "lone surrogate gives \"\"");
}

// Runs this program again with a command line the shell could not give it (a lone
// surrogate) and reads what it collected.
void checkArgumentsOfRealCommandLine()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted because it may contain spaces, and the child has to see it as a single
    // first argument.
    std::wstring commandLine = L"\"";
    commandLine.append(self);
    commandLine.append(L"\" --print-arguments a \xD800 \"b c\" \"\"");

    // The pipe handles must be inheritable, or the child could not write to the handle it is given
    // as standard output.
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    // Only the write end is meant for the child, so inheritance is taken back from the read end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child {};
    // With no application name the system takes the program from the quoted start of the command
    // line. CreateProcessW may write into that buffer, hence data() on a string of our own and not
    // a literal.
    const bool started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    // The parent's copy of the write end has to go before reading: while it is open the pipe still
    // has a writer, and ReadFile would wait forever after the child ends.
    CloseHandle(writeEnd);
    std::string output;
    char buffer[256];
    DWORD got = 0;
    // The pipe is drained before the wait below. In the other order a child blocked on a full pipe
    // would never exit.
    while (started && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    CloseHandle(readEnd);
    if (started) {
        WaitForSingleObject(child.hProcess, INFINITE);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    // Standard output in text mode turns each "\n" into "\r\n"; the expected text has plain line
    // ends.
    std::erase(output, '\r');
    // The first "[]" is the lone surrogate and the second the quoted empty argument. If the child
    // did not start, output is empty and the check fails as well.
    check(output == "[--print-arguments]\n[a]\n[]\n[b c]\n[]\n", "lone surrogate argument arrives empty", output);
}

// The first single-threaded apartment of a process is its main one.
bool isSingleThreaded(APTTYPE type)
{
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}

// The type means something only when the code stored in result is a success; on a thread without
// COM it is CO_E_NOTINITIALIZED.
APTTYPE apartment(HRESULT* result)
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    *result = CoGetApartmentType(&type, &qualifier);
    return type;
}

std::string results(HRESULT joined, HRESULT after, APTTYPE type)
{
    char text[80];
    std::snprintf(text, sizeof text, "join %08lx, afterwards %08lx, apartment %d", static_cast<unsigned long>(joined),
                  static_cast<unsigned long>(after), static_cast<int>(type));
    return text;
}

// Each case on a thread of its own: COM's state belongs to the thread.
void checkComBalance()
{
    std::thread([] {
        const ProcessStart start = beginProcess();
        // The codes start with a value the check rejects, E_FAIL here and S_OK for after, so a
        // query that wrote nothing could not pass.
        HRESULT during = E_FAIL;
        const APTTYPE type = apartment(&during);
        endProcess(start);
        HRESULT after = S_OK;
        apartment(&after);
        check(start.comResult == S_OK && start.comInitialised && SUCCEEDED(during) && isSingleThreaded(type)
                  && after == CO_E_NOTINITIALIZED,
              "COM joined as STA and left at the end", results(start.comResult, after, type));
    }).join();

    std::thread([] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // COM answers S_FALSE when the thread has already joined, yet still counts the join, so it
        // must be matched by one leave. The apartment is queried before the outer CoUninitialize
        // to show that endProcess did not leave twice.
        const ProcessStart start = beginProcess();
        endProcess(start);
        HRESULT after = E_FAIL;
        const APTTYPE type = apartment(&after);
        CoUninitialize();
        check(start.comResult == S_FALSE && start.comInitialised && SUCCEEDED(after) && isSingleThreaded(type),
              "COM already joined: balanced once, the outer join stays", results(start.comResult, after, type));
    }).join();

    // Last: an apartment of another kind would make later threads implicit members.
    std::thread([] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A refused join adds nothing to COM's count. Leaving anyway would undo the outer join,
        // and the query below would no longer find the multithreaded apartment.
        const ProcessStart start = beginProcess();
        endProcess(start);
        HRESULT after = E_FAIL;
        const APTTYPE type = apartment(&after);
        CoUninitialize();
        check(start.comResult == RPC_E_CHANGED_MODE && !start.comInitialised && SUCCEEDED(after) && type == APTTYPE_MTA,
              "COM join refused: not left, the thread's apartment stays", results(start.comResult, after, type));
    }).join();
}

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

struct SetterCall {
    DWORD attribute;
    BOOL value;
    DWORD size;
};
std::vector<SetterCall> setterCalls;

// Takes the place of the system's attribute setter. It copies the value at once, because the
// pointer is only known to be good during the call.
HRESULT recordingSetter(HWND, DWORD attribute, const void* value, DWORD size)
{
    setterCalls.push_back({attribute, *static_cast<const BOOL*>(value), size});
    return S_OK;
}

// Leads the colour-change message through the same call that is made directly after creation, so
// both routes end up in setterCalls.
LRESULT CALLBACK themedProcedure(HWND window, UINT message, WPARAM first, LPARAM second)
{
    if (isColorizationChange(message)) {
        applyTitleBarTheme(window, recordingSetter);
        return 0;
    }
    return DefWindowProcW(window, message, first, second);
}

std::string describe(const std::vector<SetterCall>& calls)
{
    std::string text;
    for (const SetterCall& call : calls) {
        char one[48];
        // The parts are attribute, value and size; the longest possible text is 35 characters, so
        // it fits the buffer.
        std::snprintf(one, sizeof one, "(%lu,%d,%lu)", call.attribute, call.value, call.size);
        text += one;
    }
    return text.empty() ? "no call" : text;
}

void checkTitleBarFollowsRegistry()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = themedProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KorvelinThemeCheck";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"korvelin", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    check(window != nullptr, "window for the title bar");
    if (!window)
        return;

    // A number takes precedence over a text; with neither, the registry value stays absent.
    struct Case {
        const char* name;
        std::optional<DWORD> dword;
        const wchar_t* text;
        std::string expected;
    };
    // The registry value says "light" while the attribute says "dark", so the sense flips: 0 in
    // the registry must give "(20,1,4)", attribute 20 set to TRUE with the 4 bytes of a BOOL.
    const Case cases[] = {
        {"0 gives dark", 0, nullptr, "(20,1,4)"},
        {"1 gives light", 1, nullptr, "(20,0,4)"},
        {"2 gives light", 2, nullptr, "(20,0,4)"},
        {"missing leaves it", std::nullopt, nullptr, "no call"},
        {"a text value leaves it", std::nullopt, L"0", "no call"},
    };
    for (const Case& c : cases) {
        // Deleting first keeps the previous row's value from reaching the rows that expect none.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
        if (c.dword) {
            const DWORD value = *c.dword;
            RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value);
        } else if (c.text) {
            // The size is in bytes and includes the terminating NUL: "0" gives (1 + 1) * 2 = 4.
            // That is also the size of a DWORD, so only the type tells this value from a number.
            RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_SZ, c.text,
                            static_cast<DWORD>((wcslen(c.text) + 1) * sizeof(wchar_t)));
        }
        setterCalls.clear();
        applyTitleBarTheme(window, recordingSetter);
        const std::string afterCreation = describe(setterCalls);
        setterCalls.clear();
        // SendMessageW calls the procedure of a window on the same thread directly, so the calls
        // are already recorded when it returns.
        SendMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
        const std::string onChange = describe(setterCalls);
        std::string name = "title bar: ";
        name += c.name;
        std::string seen = afterCreation;
        seen += " / ";
        seen += onChange;
        check(afterCreation == c.expected && onChange == c.expected, name.c_str(), seen);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    check(!isColorizationChange(WM_SETTINGCHANGE), "only the colour change reapplies");

    // The calls of the last registry case are dropped, so the text compared below holds just the
    // two cloak calls.
    setterCalls.clear();
    cloak(window, true, recordingSetter);
    cloak(window, false, recordingSetter);
    check(describe(setterCalls) == "(13,1,4)(13,0,4)", "cloak sets and clears attribute 13", describe(setterCalls));

    const Rect rect {15, 15, 1920, 1080};
    placeWindow(window, rect);
    // GetWindowRect gives the outer frame, borders included, with right and bottom exclusive, so
    // the plain differences are width and height.
    RECT frame;
    GetWindowRect(window, &frame);
    char placed[64];
    std::snprintf(placed, sizeof placed, "(%ld,%ld) %ldx%ld", frame.left, frame.top, frame.right - frame.left,
                  frame.bottom - frame.top);
    check(std::string(placed) == "(15,15) 1920x1080", "window placed on the exact outer frame", placed);
    DestroyWindow(window);
}

} // namespace

int main()
{
    std::vector<std::string> arguments = collectArguments();
    // This is the child started by checkArgumentsOfRealCommandLine. It must return before the
    // checks, or each child would start another one.
    if (!arguments.empty() && arguments.front() == "--print-arguments") {
        for (const std::string& argument : arguments)
            std::printf("[%s]\n", argument.c_str());
        return 0;
    }
    checkConversionAgreesWithSystem();
    checkArgumentsOfRealCommandLine();
    checkComBalance();
    checkTitleBarFollowsRegistry();
    std::printf("%d failed\n", failures);
    return failures;
}
