/*
 * Drives a running patcher from outside: it starts the process, finds its visible top-level
 * dialogs by process id and class, and reads or operates their controls through window messages.
 * StartPatcher fills a Patcher whose process handles every later call uses. WaitMainDialog then
 * records the unowned main dialog in it, and the waits for other boxes and for idleness leave that
 * window out, so it must run first. Clicks and keys are posted so the caller is not held while the
 * patcher opens a modal box, whereas reads are sent and return their answer. A message box is read
 * whole, and its icon is told by comparing screen pixels with the system icons.
 */
#include "driver.h"

#include <string.h>

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>

#include "tests/gbk.h"

namespace {

// Most waits here step by this interval, so a limit of limitMs allows about limitMs / PollMs + 1
// checks, not counting the time each check itself takes.
const int PollMs = DefaultPollMs;

// Context for EnumWindows: the process to match and the visible top-level windows found for it.
struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

// Returns TRUE for every window, so the enumeration always runs to the end; hidden windows of the
// process are left out here.
BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    WindowSearch* search = (WindowSearch*)context;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->processId && IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

// A box counts as open once it is visible and has its controls.
bool IsReadyDialog(HWND window) { return IsWindowVisible(window) && GetWindow(window, GW_CHILD); }

struct ChildSearch {
    std::vector<HWND> found;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM context) {
    ((ChildSearch*)context)->found.push_back(window);
    return TRUE;
}

// EnumChildWindows also reaches children of children, so the list holds every descendant, not only
// the direct controls.
std::vector<HWND> Children(HWND window) {
    ChildSearch search;
    EnumChildWindows(window, CollectChild, (LPARAM)&search);
    return search.found;
}

// Builds the key message's lParam: a repeat count of 1 with the scan code in bits 16 to 23. A
// release also sets bits 30 and 31, the previous key state and the transition state.
void PostKey(HWND target, UINT message, WORD key, bool release) {
    UINT scan = MapVirtualKeyA(key, 0 /* MAPVK_VK_TO_VSC */);
    LPARAM lParam = 1 | ((LPARAM)scan << 16);
    if (release) lParam |= (LPARAM)0xC0000000u;
    PostMessageA(target, message, key, lParam);
}

// The icon a message box shows, told by its pixels: the box's icon control
// is captured from the screen and compared with each system icon drawn on
// the same background. Icon handles cannot be compared across processes.
struct Capture {
    int width, height;
    std::vector<COLORREF> pixels;
};

// Draws a picture of the screen's format with draw and reads its pixels.
typedef void (*DrawProc)(HDC memory, HDC screen, int width, int height, const void* context);

// Draws into a bitmap compatible with the screen and reads it back row by row, storing pixel (x,
// y) at y * width + x. The old bitmap is selected back before the new one is deleted, since a
// bitmap still selected into a DC should not be deleted.
void PaintAndRead(int width, int height, DrawProc draw, const void* context, Capture* out) {
    out->width = width;
    out->height = height;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    draw(memory, screen, width, height, context);
    out->pixels.resize((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) out->pixels[(size_t)y * width + x] = GetPixel(memory, x, y);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

void CopyScreenRect(HDC memory, HDC screen, int width, int height, const void* context) {
    const RECT* r = (const RECT*)context;
    BitBlt(memory, 0, 0, width, height, screen, r->left, r->top, SRCCOPY);
}

// An empty or inverted rectangle captures nothing and returns false, which IdentifyIcon reports as
// IconUnknown.
bool CaptureScreenRect(const RECT& r, Capture* out) {
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return false;
    PaintAndRead(r.right - r.left, r.bottom - r.top, CopyScreenRect, &r, out);
    return true;
}

struct Reference {
    HICON icon;
    COLORREF background;
};

// Filling with the captured background first makes the icon's transparent parts match what the box
// shows around it. DI_DEFAULTSIZE draws at the system icon size from the top-left corner.
void DrawIconOnBackground(HDC memory, HDC, int width, int height, const void* context) {
    const Reference* reference = (const Reference*)context;
    HBRUSH brush = CreateSolidBrush(reference->background);
    RECT all = {0, 0, width, height};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, reference->icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

void DrawReference(HICON icon, COLORREF background, int width, int height, Capture* out) {
    Reference reference = {icon, background};
    PaintAndRead(width, height, DrawIconOnBackground, &reference, out);
}

// Sums the absolute red, green and blue differences over the pixels both pictures have, so each
// pixel adds 0 to 765. Both pictures come from the same width and height.
long long Distance(const Capture& a, const Capture& b) {
    long long sum = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); i++) {
        COLORREF p = a.pixels[i], q = b.pixels[i];
        sum += abs((int)GetRValue(p) - (int)GetRValue(q)) +
               abs((int)GetGValue(p) - (int)GetGValue(q)) +
               abs((int)GetBValue(p) - (int)GetBValue(q));
    }
    return sum;
}

// Finds the first visible Static child whose style type is SS_ICON. A box without one gives
// nullptr, which IdentifyIcon reports as IconNone.
HWND IconControl(HWND box) {
    for (HWND child : Children(box)) {
        if (ClassName(child) != "Static" || !IsWindowVisible(child)) continue;
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) return child;
    }
    return nullptr;
}

BoxIcon IdentifyIcon(HWND box) {
    HWND control = IconControl(box);
    if (!control) return IconNone;
    RECT r;
    GetWindowRect(control, &r);
    // The capture is cut to one icon size from the control's top-left corner, using SM_CXICON for
    // both width and height, so a larger control adds no extra background.
    int size = GetSystemMetrics(SM_CXICON);
    r.right = std::min<LONG>(r.right, r.left + size);
    r.bottom = std::min<LONG>(r.bottom, r.top + size);
    struct Candidate {
        BoxIcon icon;
        LPCSTR resource;
    } candidates[] = {{IconError, (LPCSTR)IDI_HAND},
                      {IconWarning, (LPCSTR)IDI_EXCLAMATION},
                      {IconInformation, (LPCSTR)IDI_ASTERISK},
                      {IconQuestion, (LPCSTR)IDI_QUESTION}};
    // The box may not have painted yet: try for a moment.
    for (int attempt = 0; attempt < 25; attempt++) {
        Capture shown;
        if (!CaptureScreenRect(r, &shown)) return IconUnknown;
        // The top-left pixel serves as the background both for drawing the references and for
        // spotting an unpainted area.
        COLORREF background = shown.pixels[0];
        BoxIcon best = IconUnknown;
        long long bestDistance = -1, blank = 0;
        // Counts the pixels that differ from the background; zero means the area is still all one
        // colour.
        for (COLORREF p : shown.pixels) blank += p != background;
        for (const Candidate& c : candidates) {
            Capture reference;
            DrawReference(LoadIconA(nullptr, c.resource), background, shown.width, shown.height,
                          &reference);
            long long d = Distance(shown, reference);
            // The smallest distance wins. The first candidate always sets it, since bestDistance
            // starts at -1.
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = c.icon;
            }
        }
        // An exact or near-exact picture; an unpainted area is all one colour.
        if (blank > 0 && bestDistance <= (long long)shown.pixels.size() * 6) return best;
        // Waits twice the poll interval before capturing again, for at most 25 tries in all.
        Sleep(PollMs * 2);
    }
    return IconUnknown;
}

} // namespace

// The patcher is zeroed first, so after a failed start running is false and StopPatcher does
// nothing. The executable is quoted so spaces in its path do not split it. CreateProcessA gets a
// writable, zero-terminated copy of the line, and an empty dir keeps this process's current
// directory.
bool StartPatcher(const std::string& exe, const std::string& arguments, const std::string& dir,
                  Patcher* patcher, std::string* error) {
    memset(patcher, 0, sizeof *patcher);
    std::string command = "\"" + exe + "\"";
    if (!arguments.empty()) command += " " + arguments;
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &startup, &patcher->process)) {
        *error = "cannot start " + exe + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    patcher->running = true;
    return true;
}

// A process still running is ended with exit code 99 and given up to five seconds to go. Both
// handles are then closed and running is cleared, so a second call returns at once.
void StopPatcher(Patcher* patcher) {
    if (!patcher->running) return;
    if (WaitForSingleObject(patcher->process.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(patcher->process.hProcess, 99);
        WaitForSingleObject(patcher->process.hProcess, 5000);
    }
    CloseHandle(patcher->process.hThread);
    CloseHandle(patcher->process.hProcess);
    patcher->running = false;
}

// Returns false, leaving exitCode untouched, when the patcher was never started or is still
// running after limitMs.
bool WaitExit(Patcher* patcher, int limitMs, DWORD* exitCode) {
    if (!patcher->running) return false;
    if (WaitForSingleObject(patcher->process.hProcess, (DWORD)limitMs) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(patcher->process.hProcess, exitCode);
    return true;
}

// A patcher that was never started, or was already stopped, counts as exited.
bool HasExited(Patcher* patcher) {
    return !patcher->running || WaitForSingleObject(patcher->process.hProcess, 0) == WAIT_OBJECT_0;
}

std::vector<HWND> ProcessWindows(const Patcher* patcher) {
    WindowSearch search;
    search.processId = patcher->process.dwProcessId;
    EnumWindows(CollectWindow, (LPARAM)&search);
    return search.found;
}

// #32770 is the system dialog class, which covers the main dialog and message boxes alike. Only
// visible windows arrive here, through CollectWindow.
std::vector<HWND> ProcessDialogs(const Patcher* patcher) {
    std::vector<HWND> dialogs;
    for (HWND window : ProcessWindows(patcher))
        if (ClassName(window) == "#32770") dialogs.push_back(window);
    return dialogs;
}

// The main dialog is the first ready dialog without an owner. It is stored in patcher->main so
// WaitOtherDialog and WaitIdle can leave it out, and the wait returns nullptr early if the process
// exits.
HWND WaitMainDialog(Patcher* patcher, int limitMs) {
    for (int waited = 0; waited <= limitMs; waited += PollMs) {
        for (HWND window : ProcessDialogs(patcher)) {
            if (!GetWindow(window, GW_OWNER) && IsReadyDialog(window)) {
                patcher->main = window;
                return window;
            }
        }
        if (HasExited(const_cast<Patcher*>(patcher))) return nullptr;
        Sleep(PollMs);
    }
    return nullptr;
}

// Returns any ready dialog other than the main one, or, when title is given, only one whose
// caption equals it. The wait stops early once the process has exited.
HWND WaitOtherDialog(const Patcher* patcher, int limitMs, const char* title, int pollMs) {
    for (int waited = 0; waited <= limitMs; waited += pollMs) {
        for (HWND window : ProcessDialogs(patcher)) {
            if (window == patcher->main || !IsReadyDialog(window)) continue;
            if (title && WindowText(window) != title) continue;
            return window;
        }
        if (WaitForSingleObject(patcher->process.hProcess, 0) == WAIT_OBJECT_0) return nullptr;
        Sleep(pollMs);
    }
    return nullptr;
}

// A destroyed window and a hidden one both count as gone.
bool WaitGone(HWND window, int limitMs) {
    for (int waited = 0; waited <= limitMs; waited += PollMs) {
        if (!IsWindow(window) || !IsWindowVisible(window)) return true;
        Sleep(PollMs);
    }
    return false;
}

// Idle takes enough consecutive quiet checks to add up to settleMs. Any check that finds the main
// dialog disabled, or another dialog of the process visible, starts the count again.
bool WaitIdle(const Patcher* patcher, int limitMs) {
    // Two boxes shown one after the other leave the main dialog enabled for
    // an instant between them; idle means it stays so for a while.
    const int settleMs = 200;
    int quietMs = 0;
    for (int waited = 0; waited <= limitMs; waited += PollMs) {
        bool quiet = IsWindow(patcher->main) && IsWindowEnabled(patcher->main);
        if (quiet) {
            for (HWND window : ProcessDialogs(patcher))
                if (window != patcher->main) quiet = false;
        }
        quietMs = quiet ? quietMs + PollMs : 0;
        if (quietMs >= settleMs) return true;
        Sleep(PollMs);
    }
    return false;
}

// Asks for the length first and allows 64 bytes more, as the text may change between the two
// messages. The result stops at the first zero within the bytes returned, and a negative return
// gives an empty text.
std::string WindowText(HWND window) {
    LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
    std::vector<char> buffer((size_t)length + 64);
    LRESULT got = SendMessageA(window, WM_GETTEXT, (WPARAM)buffer.size(), (LPARAM)buffer.data());
    if (got < 0) got = 0;
    return std::string(buffer.data(), strnlen(buffer.data(), (size_t)got));
}

// A missing control yields a placeholder naming its id rather than an empty text, so an expected
// empty text cannot match by accident.
std::string ControlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? WindowText(control) : std::string("<no control " + std::to_string(id) + ">");
}

// A class name longer than the 63 bytes the buffer holds is cut; the names compared in this file
// are shorter.
std::string ClassName(HWND window) {
    char name[64] = {0};
    GetClassNameA(window, name, sizeof name);
    return name;
}

void SetControlText(HWND dialog, int id, const std::string& text) {
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)text.c_str());
}

// The click is posted, not sent: a click that opens a modal box would not return from SendMessage
// until the box closed, so the caller could never answer it.
void ClickButton(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Presses and releases the left button at the centre of the control, in client coordinates,
// through posted messages.
void ClickInto(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    RECT r;
    GetClientRect(control, &r);
    LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
    PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(control, WM_LBUTTONUP, 0, at);
}

// Reads the focus of the GUI thread that owns the window. The result is nullptr when the call
// fails or that thread has no focus.
HWND FocusedControl(HWND window) {
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// Keys go to the focused control, not to the window given. With no focus nothing is posted and
// false is returned.
bool PressKey(HWND window, WORD key) {
    HWND focus = FocusedControl(window);
    if (!focus) return false;
    PostKey(focus, WM_KEYDOWN, key, false);
    PostKey(focus, WM_KEYUP, key, true);
    return true;
}

void CloseFromTitleBar(HWND window) { PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

int CheckState(HWND dialog, int id) {
    return (int)SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0);
}

// Clicks only when the state differs, so the dialog gets the same notification a user click gives
// and a matching box is left alone. The click is sent, so its handling has finished on return.
void SetCheck(HWND dialog, int id, bool ticked) {
    if ((CheckState(dialog, id) == BST_CHECKED) != ticked)
        SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

int ProgressPosition(HWND dialog, int id) {
    return (int)SendDlgItemMessageA(dialog, id, PBM_GETPOS, 0, 0);
}

bool IsControlVisible(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowVisible(control);
}

const char* BoxIconName(BoxIcon icon) {
    switch (icon) {
    case IconNone: return "none";
    case IconError: return "error";
    case IconWarning: return "warning";
    case IconInformation: return "information";
    case IconQuestion: return "question";
    case IconUnknown: break;
    }
    return "unknown";
}

// The text comes from the control with id 0xFFFF. The buttons are the visible Button children,
// sorted by id so their order does not depend on layout. defaultButton stays 0 when no button has
// BS_DEFPUSHBUTTON in the low four style bits.
MessageBoxView ReadMessageBox(HWND box) {
    MessageBoxView view;
    view.window = box;
    view.caption = WindowText(box);
    view.text = ControlText(box, 0xFFFF);
    view.defaultButton = 0;
    for (HWND child : Children(box)) {
        if (ClassName(child) != "Button" || !IsWindowVisible(child)) continue;
        int id = GetDlgCtrlID(child);
        view.buttons.push_back(id);
        if ((GetWindowLongA(child, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) view.defaultButton = id;
    }
    std::sort(view.buttons.begin(), view.buttons.end());
    view.icon = IdentifyIcon(box);
    view.owner = GetWindow(box, GW_OWNER);
    view.topmost = (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    return view;
}

// Takes the next ready dialog other than the main one, whatever its caption, and reads it whole.
// Returns false if none appears within limitMs.
bool WaitMessageBox(const Patcher* patcher, MessageBoxView* view, int limitMs) {
    HWND box = WaitOtherDialog(patcher, limitMs);
    if (!box) return false;
    *view = ReadMessageBox(box);
    return true;
}

// Succeeds only if the box closes or hides within limitMs after the posted click.
bool AnswerBox(HWND box, int id, int limitMs) {
    ClickButton(box, id);
    return WaitGone(box, limitMs);
}

bool DropFiles(Patcher* patcher, HWND window, const std::vector<std::string>& names) {
    // DROPFILES: pFiles, pt, fNC, fWide, then the names, each with its
    // terminator, and one more zero byte to end the list.
    std::vector<char> block(sizeof(DROPFILES), 0);
    DROPFILES* header = (DROPFILES*)block.data();
    header->pFiles = sizeof(DROPFILES);
    header->pt.x = 10;
    header->pt.y = 10;
    header->fNC = FALSE;
    // fWide FALSE marks the names as 8-bit text, copied as given.
    header->fWide = FALSE;
    for (const std::string& name : names) {
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
    }
    // With no names, the block is the header followed by this single zero.
    block.push_back(0);
    // The handle in WM_DROPFILES is read in the receiving process. The block is therefore copied
    // into memory allocated in the patcher, and that address is what gets posted.
    void* remote = VirtualAllocEx(patcher->process.hProcess, nullptr, block.size(),
                                  MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) return false;
    SIZE_T written = 0;
    if (!WriteProcessMemory(patcher->process.hProcess, remote, block.data(), block.size(),
                            &written) ||
        written != block.size())
        return false;
    return PostMessageA(window, WM_DROPFILES, (WPARAM)remote, 0) != 0;
}

// Clears the edit's modified flag by a sent message, then posts a message that sets it. Posted
// messages are taken from the queue in order, so once the flag reads set, everything posted to
// that thread earlier has been handled. Fails if the control is missing or the flag stays clear
// past limitMs.
bool FlushPosted(HWND dialog, int editId, int limitMs) {
    HWND edit = GetDlgItem(dialog, editId);
    if (!edit) return false;
    SendMessageA(edit, EM_SETMODIFY, FALSE, 0);
    if (!PostMessageA(edit, EM_SETMODIFY, TRUE, 0)) return false;
    for (int waited = 0; waited <= limitMs; waited += PollMs) {
        if (SendMessageA(edit, EM_GETMODIFY, 0, 0)) return true;
        Sleep(PollMs);
    }
    return false;
}

// Works like PressKey, but sends system key messages with bit 29 set, the way a key pressed with
// Alt arrives; the release adds bits 30 and 31.
bool PressAltKey(HWND window, WORD key) {
    HWND focus = FocusedControl(window);
    if (!focus) return false;
    UINT scan = MapVirtualKeyA(key, 0 /* MAPVK_VK_TO_VSC */);
    LPARAM down = 1 | ((LPARAM)scan << 16) | ((LPARAM)1 << 29); // context code: Alt is held
    PostMessageA(focus, WM_SYSKEYDOWN, key, down);
    PostMessageA(focus, WM_SYSKEYUP, key, down | (LPARAM)0xC0000000u);
    return true;
}

// Returns the control's screen rectangle mapped into the dialog's client coordinates, or an
// all-zero rectangle when the control is missing.
RECT ControlRect(HWND dialog, int id) {
    RECT r = {0, 0, 0, 0};
    HWND control = GetDlgItem(dialog, id);
    if (!control) return r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, (POINT*)&r, 2);
    return r;
}

// PBM_GETRANGE returns the low limit when wParam is TRUE and the high limit when it is FALSE,
// hence the inverted flag.
int ProgressLimit(HWND dialog, int id, bool high) {
    return (int)SendDlgItemMessageA(dialog, id, PBM_GETRANGE, high ? FALSE : TRUE, 0);
}

std::vector<std::string> ComboItems(HWND combo) {
    // Asked in UTF-16 and converted to GBK here: Wine hands CB_GETLBTEXT of
    // a Unicode combo box to an 8-bit caller in another process cut after
    // the first character.
    std::vector<std::string> items;
    LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
        // Each item's length is asked first. The zeroed buffer with 64 spare wide characters keeps
        // the text terminated, and a negative length counts as zero.
        LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)i, 0);
        if (length < 0) length = 0;
        std::vector<wchar_t> wide((size_t)length + 64, 0);
        SendMessageW(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)wide.data());
        items.push_back(GbkFromUtf16(wide.data()));
    }
    return items;
}

std::vector<HWND> ChildWindows(HWND window) { return Children(window); }

// Writes one line per descendant: control id, class, visibility, and its text in quotes.
std::string DescribeChildren(HWND window) {
    std::string out;
    for (HWND child : Children(window)) {
        out += std::to_string(GetDlgCtrlID(child)) + " " + ClassName(child) +
               (IsWindowVisible(child) ? " visible" : " hidden") + " \"" + WindowText(child) +
               "\"\n";
    }
    return out;
}
