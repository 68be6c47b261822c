// The Win32 host's window and message loop under Wine: the message box, the pump, the hidden
// window and the end of the program.
#include "tests/host/win32/win32_host_fixture.h"

namespace tsj::test {
namespace {

// Plays the user from a second thread, because the message box holds the test's own thread until
// it is closed. It looks for the title up to 200 times, 50 ms apart, so it gives up after about 10
// s and returns 1 instead of hanging.
DWORD WINAPI close_box_after_a_while(void* title) {
    const char* box_title = static_cast<const char*>(title);
    HWND box = nullptr;
    for (int i = 0; i < 200 && !(box = FindWindowA(nullptr, box_title)); ++i) Sleep(50);
    if (!box) return 1;
    // Keeps the box open for a known time, which the test then measures as the time its call was
    // blocked.
    Sleep(600);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
}

TEST_F(Win32HostTest, MessageBoxBlocksUntilClosedAndGivesOk) {
    char display[64];
    if (!GetEnvironmentVariableA("DISPLAY", display, sizeof display))
        GTEST_SKIP() << "needs an X display";
    static const char kTitle[] = "tsj message box test";
    HANDLE closer =
        CreateThread(nullptr, 0, close_box_after_a_while, const_cast<char*>(kTitle), 0, nullptr);
    ASSERT_NE(closer, nullptr);
    const DWORD start = GetTickCount();
    EXPECT_EQ(host.message_box("\xd0\xc2\xb0\xe6\xb1\xbe", kTitle), BoxAnswer::ok);
    const DWORD open_for = GetTickCount() - start;
    WaitForSingleObject(closer, 15000);
    DWORD closer_result = 9;
    GetExitCodeThread(closer, &closer_result);
    CloseHandle(closer);
    EXPECT_EQ(closer_result, 0u) << "the box never appeared";
    EXPECT_GE(open_for, 550u);
}

int g_dispatched = 0;
LRESULT CALLBACK counting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP) ++g_dispatched;
    return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(Win32HostTest, ProcessEventsDispatchesWhatWaitsAndNeverWaits) {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = counting_procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "tsj_counting";
    RegisterClassA(&window_class);
    HWND window = CreateWindowExA(0, "tsj_counting", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    g_dispatched = 0;
    // Posted and not sent: a sent message would reach the procedure directly and be counted
    // without process_events.
    for (int i = 0; i < 3; ++i) PostMessageA(window, WM_APP, 0, 0);
    host.process_events();
    EXPECT_EQ(g_dispatched, 3);
    // The three messages are gone, so this call meets no WM_APP and has to return at once.
    const DWORD start = GetTickCount();
    host.process_events();
    EXPECT_LT(GetTickCount() - start, 1000u);
    // A waiting WM_QUIT stops it and stays in the queue for the loop that owns it.
    PostQuitMessage(0);
    // The count is not checked again, so the test leaves open whether this message is dispatched
    // before the pump stops.
    PostMessageA(window, WM_APP, 0, 0);
    host.process_events();
    MSG message;
    // Finds the quit message and also removes it; left behind, it could end the next message loop
    // on this thread, in a later test too.
    EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    host.process_events();
    DestroyWindow(window);
}

// The defaults contradict what the test expects (visible, a title, no size), so a field that was
// never filled in fails its check.
struct SeenWindow {
    HWND window = nullptr;
    bool visible = true;
    LONG style = 0, ex_style = 0;
    RECT rect = {};
    Text title = "unread";
};
// The window is gone when the test makes its checks, so its properties are kept here.
SeenWindow g_seen;

// Picks the host's window by its class among those of the thread; TRUE goes on with the
// enumeration, FALSE ends it at the match.
BOOL CALLBACK take_hidden_window(HWND window, LPARAM) {
    char name[64];
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, "tolvan_sj_hidden") != 0) return TRUE;
    g_seen.window = window;
    return FALSE;
}

// Runs as the creation event, while the window exists, and records it before asking it to close.
// The close is posted, so it is handled from the message queue after this function has read
// everything.
void inspect_and_close(Host&) {
    EnumThreadWindows(GetCurrentThreadId(), take_hidden_window, 0);
    if (!g_seen.window) return;
    g_seen.visible = IsWindowVisible(g_seen.window);
    g_seen.style = GetWindowLongA(g_seen.window, GWL_STYLE);
    g_seen.ex_style = GetWindowLongA(g_seen.window, GWL_EXSTYLE);
    GetWindowRect(g_seen.window, &g_seen.rect);
    // Starts non-empty, so an empty title in the record comes from the call and not from the
    // buffer.
    char title[64] = "x";
    GetWindowTextA(g_seen.window, title, sizeof title);
    g_seen.title = title;
    PostMessageA(g_seen.window, WM_CLOSE, 0, 0);
}

TEST_F(Win32HostTest, HiddenWindowIsCreatedUnseenCentredAndItsLoopEndsWithIt) {
    host.run_hidden_window(inspect_and_close);
    ASSERT_NE(g_seen.window, nullptr) << "the creation event never ran";
    EXPECT_FALSE(g_seen.visible);
    EXPECT_FALSE(g_seen.style & (WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME));
    EXPECT_TRUE(g_seen.style & WS_POPUP);
    EXPECT_TRUE(g_seen.ex_style & WS_EX_TOOLWINDOW);
    EXPECT_EQ(g_seen.title, "");
    EXPECT_EQ(g_seen.rect.right - g_seen.rect.left, 10);
    EXPECT_EQ(g_seen.rect.bottom - g_seen.rect.top, 10);
    // On a screen 1024 wide the left edge is (1024 - 10) / 2 = 507.
    EXPECT_EQ(g_seen.rect.left, (GetSystemMetrics(SM_CXSCREEN) - 10) / 2);
    EXPECT_EQ(g_seen.rect.top, (GetSystemMetrics(SM_CYSCREEN) - 10) / 2);
    EXPECT_FALSE(IsWindow(g_seen.window));
}

// Uses a child process, since exiting here would end the test program itself.
TEST_F(Win32HostTest, ExitProgramRunsTheCleanupOnceAndEndsWithTheCode) {
    const Text marker = folder / "marker";
    Child child("\"" + kHelper + "\" exit 7 \"" + marker + "\"");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.ended_within(10000));
    EXPECT_EQ(child.exit_code(), 7u);
    EXPECT_EQ(read_whole(marker), "cleanup\n");
}

}  // namespace
}  // namespace tsj::test
