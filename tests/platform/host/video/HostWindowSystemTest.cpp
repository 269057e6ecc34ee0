/*
 * Tests the host's window system from window creation and destruction to the message queue,
 * painting, show states, child windows and style changes, and then the translation of SDL input
 * events into window messages. Each test makes its windows through a TMessageRecorder and compares
 * the messages those windows' procedure recorded, or the answers of WindowSystem(), with what it
 * expects. The HostWindowInput fixture shows one popup window, pushes SDL events stamped with that
 * window's SDL id, dispatches whatever waits and keeps only the keyboard and mouse messages. The
 * last test speaks to the X server over a connection of its own and checks that errors about a
 * destroyed window leave the process running.
 */
#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/platform/host/video/WindowTestSupport.h"

namespace {

// SDL makes an X key's text UTF-8 from Latin-1 through iconv, which loads
// its converter the first time. Loaded with the window system, it is there
// before the first key: a key that loaded it waited on the dynamic loader's
// lock while another thread loaded a library (the video libraries after the
// first picture), and an Escape went unanswered for up to two seconds.
TEST(HostWindowSystem, TheConverterOfAKeysTextIsLoadedBeforeAnyKey) {
  // dl_iterate_phdr calls this once for each loaded object and stops at the first nonzero return;
  // a null name, which some entries may have, is read as empty so ends_with stays valid.
  auto loaded = [](dl_phdr_info* info, size_t, void*) -> int {
    const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
    return name.ends_with("/ISO8859-1.so") ? 1 : 0;
  };
  // The call returns the callback's last value: 1 only if some loaded object's path ends in the
  // converter's file name, 0 after a full pass with no match.
  EXPECT_EQ(dl_iterate_phdr(loaded, nullptr), 1);
}

TEST(HostWindowSystem, CreationCallsTheProcedureWithTheCreationMessages) {
  TMessageRecorder recorder;
  HWND wnd = recorder.MakeWindow(WS_OVERLAPPEDWINDOW, 10, 20, 300, 200);
  ASSERT_NE(wnd, 0u);
  // The order the procedure sees while the window is made: the two creation messages, then size
  // and position.
  std::vector<uint32_t> expected = {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(recorder.Numbers(), expected);
  // The size message carries the 300 by 200 given to MakeWindow and the move message the position
  // 10, 20.
  EXPECT_EQ(recorder.Messages[2].LParam, MakeLParam(300, 200));
  EXPECT_EQ(recorder.Messages[3].LParam, MakeLParam(10, 20));
  EXPECT_EQ(recorder.Messages[0].Wnd, wnd);
  // The style has no WS_VISIBLE and nothing showed the window, so it stays hidden.
  EXPECT_FALSE(WindowSystem().IsWindowVisible(wnd));
  // A helper window that is never shown gets no SDL window.
  EXPECT_EQ(HostWindowSystem()->NativeWindow(wnd) != nullptr, HostWindowSystem()->HasVideo());
  EXPECT_TRUE(WindowSystem().DestroyWindow(wnd));
  EXPECT_FALSE(WindowSystem().IsWindow(wnd));
  // The last two messages of a destroyed window are WM_DESTROY and then WM_NCDESTROY.
  EXPECT_EQ(recorder.Messages[recorder.Messages.size() - 2].Msg, WM_DESTROY);
  EXPECT_EQ(recorder.Messages.back().Msg, WM_NCDESTROY);
}

TEST(HostWindowSystem, FailedCreationMessagesGiveNoWindow) {
  TMessageRecorder recorder;
  // Answering WM_CREATE with -1 makes creation fail, so MakeWindow returns 0.
  recorder.Answers[WM_CREATE] = -1;
  EXPECT_EQ(recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10), 0u);
  // A class name that was never registered gives no window and sets the last error.
  EXPECT_EQ(WindowSystem().CreateWindowEx(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(HostWindowSystem, RegisteredMessagesAreStableAndCaseInsensitive) {
  TWindowSystem& system = WindowSystem();
  uint32_t taskbar = system.RegisterWindowMessage(u"TaskbarButtonCreated");
  uint32_t wheel = system.RegisterWindowMessage(u"MSWHEEL_ROLLMSG");
  // Registered numbers start at FirstRegisteredMessage, differ by name, match whatever the case of
  // the name, and an empty name gets 0.
  EXPECT_GE(taskbar, FirstRegisteredMessage);
  EXPECT_GE(wheel, FirstRegisteredMessage);
  EXPECT_NE(taskbar, wheel);
  EXPECT_EQ(system.RegisterWindowMessage(u"taskbarbuttoncreated"), taskbar);
  EXPECT_EQ(system.RegisterWindowMessage(u""), 0u);
}

TEST(HostWindowSystem, PostGetPeekAndQuit) {
  TMessageRecorder recorder;
  HWND wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10);
  TWindowSystem& system = WindowSystem();
  ASSERT_TRUE(system.PostMessage(wnd, WM_USER + 1, 7, 8));
  ASSERT_TRUE(system.PostMessage(wnd, WM_USER + 2, 0, 0));
  TMsg msg;
  // A filter takes the later message first and leaves the other one.
  ASSERT_TRUE(system.PeekMessage(msg, 0, WM_USER + 2, WM_USER + 2, true));
  EXPECT_EQ(msg.Message, WM_USER + 2u);
  // The last argument is whether to remove: this peek leaves WM_USER + 1 queued, so the GetMessage
  // below returns it with its window and parameters.
  ASSERT_TRUE(system.PeekMessage(msg, 0, 0, 0, false));
  EXPECT_EQ(msg.Message, WM_USER + 1u);
  ASSERT_TRUE(system.GetMessage(msg, 0, 0, 0));
  EXPECT_EQ(msg.Wnd, wnd);
  EXPECT_EQ(msg.WParam, 7u);
  EXPECT_EQ(msg.LParam, 8);
  recorder.Clear();
  // The recorder was cleared just before, so the only message the procedure sees is the one
  // dispatched here.
  system.DispatchMessage(msg);
  EXPECT_EQ(recorder.Numbers(), std::vector<uint32_t>{WM_USER + 1});
  // The quit message makes GetMessage return false, with the code 3 in WParam; once taken, nothing
  // is left to peek.
  system.PostQuitMessage(3);
  EXPECT_FALSE(system.GetMessage(msg, 0, 0, 0));
  EXPECT_EQ(msg.Message, WM_QUIT);
  EXPECT_EQ(msg.WParam, 3u);
  EXPECT_FALSE(system.PeekMessage(msg, 0, 0, 0, true));
  system.DestroyWindow(wnd);
  // Posting to a window that is gone fails at once.
  EXPECT_FALSE(system.PostMessage(wnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(HostWindowSystem, WorkerPostWakesAGetMessageThatWaits) {
  TMessageRecorder recorder;
  HWND wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10);
  // The worker waits 30 ms so the GetMessage below is already blocked when the post comes; the
  // post has to wake it, and its number falls inside the filter WM_USER to WM_USER + 100.
  std::thread worker([wnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WindowSystem().PostMessage(wnd, WM_USER + 5, 1, 2);
  });
  TMsg msg;
  EXPECT_TRUE(WindowSystem().GetMessage(msg, 0, WM_USER, WM_USER + 100));
  EXPECT_EQ(msg.Message, WM_USER + 5u);
  worker.join();
  WindowSystem().DestroyWindow(wnd);
}

TEST(HostWindowSystem, SendFromAWorkerBlocksUntilTheOwnerHandledIt) {
  TMessageRecorder recorder;
  recorder.Answers[WM_USER + 9] = 42;
  HWND wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10);
  // Atomics, because the worker writes these while the main thread reads them.
  std::atomic<LRESULT> result{-1};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    result = WindowSystem().SendMessage(wnd, WM_USER + 9, 0, 0);
    returned = true;
  });
  // 50 ms lets the worker reach SendMessage and block there: no thread has handled the message
  // yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());  // nothing handled it yet
  TMsg msg;
  while (!returned) WindowSystem().PeekMessage(msg, 0, 0, 0, true);
  worker.join();
  EXPECT_EQ(result.load(), 42);
  // The procedure ran on the main thread, which owns the window, and not on the worker's.
  EXPECT_TRUE(recorder.OnThread(WM_USER + 9, WindowSystem().GetCurrentThreadId()));
  WindowSystem().DestroyWindow(wnd);
}

TEST(HostWindowSystem, SendToAThreadThatEndsReturnsZero) {
  // The owner thread stores its window here; the main thread sleeps until the value is nonzero
  // before sending.
  std::atomic<HWND> wnd{0};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    TMessageRecorder recorder;
    wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ends without handling its messages.
  });
  while (!wnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The ender lets the owner thread end 30 ms later, while the main thread is blocked in
  // SendMessage.
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    release = true;
  });
  // A send whose owner thread ends without handling it returns 0 instead of blocking forever.
  EXPECT_EQ(WindowSystem().SendMessage(wnd, WM_USER, 0, 0), 0);
  owner.join();
  ender.join();
}

TEST(HostWindowSystem, PaintComesWhenNothingElseWaits) {
  TMessageRecorder recorder;
  HWND wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 100, 50);
  TWindowSystem& system = WindowSystem();
  // Showing the window invalidates all of its client area, so a WM_PAINT is pending.
  system.ShowWindow(wnd, SW_SHOWNA);
  system.PostMessage(wnd, WM_USER, 0, 0);
  TMsg msg;
  // The posted message comes out first although the paint was already pending: WM_PAINT comes only
  // once nothing else waits.
  ASSERT_TRUE(system.GetMessage(msg, 0, 0, 0));
  EXPECT_EQ(msg.Message, WM_USER);
  ASSERT_TRUE(system.GetMessage(msg, 0, 0, 0));
  EXPECT_EQ(msg.Message, WM_PAINT);
  TRect update;
  // The whole client area, 100 by 50, needs painting.
  EXPECT_TRUE(system.GetUpdateRect(wnd, update));
  EXPECT_EQ(update, (TRect{0, 0, 100, 50}));
  system.DispatchMessage(msg);  // the default procedure validates
  // Once dispatched and validated, no further paint waits.
  EXPECT_FALSE(system.PeekMessage(msg, 0, 0, 0, true));
  TRect part{10, 10, 20, 20};
  // Two invalidated rectangles join into their bounds: {10,10,20,20} and {30,5,40,15} give left
  // 10, top 5, right 40, bottom 20.
  system.InvalidateRect(wnd, &part, false);
  TRect other{30, 5, 40, 15};
  system.InvalidateRect(wnd, &other, false);
  EXPECT_TRUE(system.GetUpdateRect(wnd, update));
  EXPECT_EQ(update, (TRect{10, 5, 40, 20}));
  system.DestroyWindow(wnd);
}

TEST(HostWindowSystem, ShowStatesAndPlacement) {
  TMessageRecorder recorder;
  HWND wnd = recorder.MakeWindow(WS_OVERLAPPEDWINDOW, 50, 60, 400, 300);
  TWindowSystem& system = WindowSystem();
  // Maximising sets both WS_MAXIMIZE and WS_VISIBLE in the style.
  system.ShowWindow(wnd, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(system.IsZoomed(wnd));
  EXPECT_EQ(static_cast<uint32_t>(system.GetWindowLongPtr(wnd, GWL_STYLE)) & (WS_MAXIMIZE | WS_VISIBLE),
            WS_MAXIMIZE | WS_VISIBLE);
  // Minimised from the maximised state, the placement notes it should restore to maximised and
  // keeps the normal rectangle: 50, 60 plus 400 by 300 gives {50,60,450,360}.
  system.ShowWindow(wnd, SW_MINIMIZE);
  TWindowPlacement placement;
  ASSERT_TRUE(system.GetWindowPlacement(wnd, placement));
  EXPECT_EQ(placement.ShowCmd, static_cast<uint32_t>(SW_SHOWMINIMIZED));
  EXPECT_EQ(placement.Flags, WPF_RESTORETOMAXIMIZED);
  EXPECT_EQ(placement.NormalPosition, (TRect{50, 60, 450, 360}));
  // SW_RESTORE on a window minimised from maximised brings back the maximised state, by the
  // placement flag above.
  system.ShowWindow(wnd, SW_RESTORE);
  EXPECT_TRUE(system.IsZoomed(wnd));  // back to maximised
  // SW_SHOWNORMAL puts the window back in its normal rectangle.
  system.ShowWindow(wnd, SW_SHOWNORMAL);
  TRect rect;
  system.GetWindowRect(wnd, rect);
  EXPECT_EQ(rect, (TRect{50, 60, 450, 360}));
  // The shown window became the active one; destroying it leaves no active window.
  EXPECT_EQ(system.GetActiveWindow(), wnd);
  system.DestroyWindow(wnd);
  EXPECT_EQ(system.GetActiveWindow(), 0u);
}

TEST(HostWindowSystem, ChildWindowsAreRectanglesOfTheirParent) {
  TMessageRecorder recorder;
  TWindowSystem& system = WindowSystem();
  HWND parent = recorder.MakeWindow(WS_POPUP, 100, 100, 200, 200);
  // The child sits at 20, 30 inside a parent at 100, 100, so its screen rectangle is
  // {120,130,170,170}.
  HWND child = recorder.MakeWindow(WS_CHILD | WS_VISIBLE, 20, 30, 50, 40, parent);
  system.ShowWindow(parent, SW_SHOWNA);
  TRect rect;
  system.GetWindowRect(child, rect);
  EXPECT_EQ(rect, (TRect{120, 130, 170, 170}));
  EXPECT_EQ(system.GetParent(child), parent);
  // Hit testing picks the deepest window at a point: 125, 135 falls in the child, 110, 110 only in
  // the parent, 10, 10 in neither.
  EXPECT_EQ(system.WindowFromPoint({125, 135}), child);
  EXPECT_EQ(system.WindowFromPoint({110, 110}), parent);
  EXPECT_EQ(system.WindowFromPoint({10, 10}), 0u);
  // Children go with their parent.
  system.DestroyWindow(parent);
  EXPECT_FALSE(system.IsWindow(child));
}

TEST(HostWindowSystem, StyleChangesAskTheWindowFirst) {
  TMessageRecorder recorder;
  HWND wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10);
  // The hook adds WS_BORDER to the proposed style; the result shows the system stores the changed
  // style, not the one passed to SetWindowLongPtr.
  recorder.OnStyleChanging = [](TStyleStruct& change) { change.StyleNew |= WS_BORDER; };
  WindowSystem().SetWindowLongPtr(wnd, GWL_STYLE, static_cast<intptr_t>(WS_CAPTION));
  EXPECT_EQ(static_cast<uint32_t>(WindowSystem().GetWindowLongPtr(wnd, GWL_STYLE)), WS_CAPTION | WS_BORDER);
  WindowSystem().DestroyWindow(wnd);
}

}  // namespace

namespace {

// Keyboard messages from WM_KEYDOWN to WM_SYSCHAR and mouse messages from WM_MOUSEMOVE to
// WM_MOUSEHWHEEL; Feed drops every other message, such as paint or activation.
bool IsInputMessage(uint32_t msg) {
  return (msg >= WM_KEYDOWN && msg <= WM_SYSCHAR) || (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEHWHEEL);
}

struct TInputCase {
  const char* Name;
  std::vector<SDL_Event> Events;
  std::vector<TRecordedMessage> Expected;  // Wnd and ThreadId are not compared
};

// state is SDL's mask of held buttons, which becomes the MK_ flags in WParam.
SDL_Event Motion(int32_t x, int32_t y, uint32_t state) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  event.motion.state = state;
  return event;
}

// A clicks count of 2 marks the press as a double click.
SDL_Event Button(bool down, uint8_t button, uint8_t clicks, int32_t x, int32_t y) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.button = button;
  event.button.clicks = clicks;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.x = x;
  event.button.y = y;
  return event;
}

// preciseY mirrors y; a flipped direction reverses the sign of the delta; mouseX and mouseY are in
// window coordinates.
SDL_Event Wheel(int32_t y, bool flipped, int32_t mouseX, int32_t mouseY) {
  SDL_Event event{};
  event.type = SDL_MOUSEWHEEL;
  event.wheel.y = y;
  event.wheel.preciseY = static_cast<float>(y);
  event.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  event.wheel.mouseX = mouseX;
  event.wheel.mouseY = mouseY;
  return event;
}

SDL_Event Key(bool down, SDL_Scancode scancode, uint16_t mod, bool repeat = false) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = repeat ? 1 : 0;
  event.key.keysym.scancode = scancode;
  event.key.keysym.mod = mod;
  return event;
}

// SDL_strlcpy truncates the text to the event's buffer and always ends it with a null.
SDL_Event Text(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  SDL_strlcpy(event.text.text, utf8, sizeof(event.text.text));
  return event;
}

// Window and thread are left 0: the loop below compares each message's window with the fixture's
// own.
TRecordedMessage Out(uint32_t msg, WPARAM wParam, LPARAM lParam) { return {0, msg, wParam, lParam, 0}; }

// The delta goes in the high 16 bits after masking, so -120 is stored as 0xFF88, with the MK_ key
// flags in the low bits.
WPARAM WheelWParam(int32_t delta, uint32_t keys) { return (static_cast<uint32_t>(delta & 0xFFFF) << 16) | keys; }

// Key data bits: repeat count in the low 16 bits, scan code in bits 16 to 23, bit 24 for extended
// keys, bit 29 with Alt held, bit 30 for a key already down, bit 31 on release; 0x401E0001 is a
// repeat of the key with scan code 0x1E.
LPARAM KeyData(uint32_t bits) { return static_cast<LPARAM>(bits); }

class HostWindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostWindowSystem()->HasVideo()) GTEST_SKIP() << "no SDL video";
    // A 320 by 240 popup at 100, 200; wheel positions in the cases are offset by this origin.
    Wnd = Recorder.MakeWindow(WS_POPUP, 100, 200, 320, 240);
    WindowSystem().ShowWindow(Wnd, SW_SHOW);
    WindowId = SDL_GetWindowID(HostWindowSystem()->NativeWindow(Wnd));
    // Dispatching the show's own messages here keeps them out of the first Feed.
    DispatchWaiting();
  }
  void TearDown() override {
    if (Wnd) WindowSystem().DestroyWindow(Wnd);
  }

  // Clears the recorder, pushes the events onto SDL's queue for the fixture's window, dispatches
  // them and returns only the input messages, in order.
  std::vector<TRecordedMessage> Feed(std::vector<SDL_Event> events) {
    Recorder.Clear();
    for (SDL_Event& event : events) {
      // Every event kind keeps its window id at the same place.
      event.window.windowID = WindowId;
      // SDL_PushEvent returns 1 when the event was queued.
      EXPECT_EQ(SDL_PushEvent(&event), 1);
    }
    DispatchWaiting();
    std::vector<TRecordedMessage> input;
    for (const TRecordedMessage& message : Recorder.Messages)
      if (IsInputMessage(message.Msg)) input.push_back(message);
    return input;
  }

  TMessageRecorder Recorder;
  HWND Wnd = 0;
  uint32_t WindowId = 0;
};

TEST_F(HostWindowInput, SdlEventsArriveAsMessages) {
  const uint16_t alt = KMOD_LALT, num = KMOD_NUM;
  // Wheel positions become screen coordinates: 10, 20 in the window gives 110, 220. WParam tells
  // the buttons held after each event, so the middle press reports right and middle together.
  // Without num lock, keypad 1 is VK_END. The alt code keypad 2, 3 ends as WM_SYSCHAR 23 on the
  // release of Alt, and the text event "2" typed during it adds no character. The two-byte
  // character becomes one unit 0xE9 and the four-byte one the surrogate pair 0xD83D, 0xDE00.
  const TInputCase cases[] = {
      {"move", {Motion(10, 20, 0)}, {Out(WM_MOUSEMOVE, 0, MakeLParam(10, 20))}},
      {"move with the left button", {Motion(3, 4, SDL_BUTTON_LMASK)}, {Out(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(3, 4))}},
      {"left press and release",
       {Button(true, SDL_BUTTON_LEFT, 1, 5, 6), Button(false, SDL_BUTTON_LEFT, 1, 5, 6)},
       {Out(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 6)), Out(WM_LBUTTONUP, 0, MakeLParam(5, 6))}},
      {"double click",
       {Button(true, SDL_BUTTON_LEFT, 2, 7, 8), Button(false, SDL_BUTTON_LEFT, 2, 7, 8)},
       {Out(WM_LBUTTONDBLCLK, MK_LBUTTON, MakeLParam(7, 8)), Out(WM_LBUTTONUP, 0, MakeLParam(7, 8))}},
      {"right and middle",
       {Button(true, SDL_BUTTON_RIGHT, 1, 1, 1), Button(true, SDL_BUTTON_MIDDLE, 1, 1, 1),
        Button(false, SDL_BUTTON_RIGHT, 1, 1, 1), Button(false, SDL_BUTTON_MIDDLE, 1, 1, 1)},
       {Out(WM_RBUTTONDOWN, MK_RBUTTON, MakeLParam(1, 1)), Out(WM_MBUTTONDOWN, MK_RBUTTON | MK_MBUTTON, MakeLParam(1, 1)),
        Out(WM_RBUTTONUP, MK_MBUTTON, MakeLParam(1, 1)), Out(WM_MBUTTONUP, 0, MakeLParam(1, 1))}},
      {"wheel away, in screen coordinates",
       {Wheel(1, false, 10, 20)},
       {Out(WM_MOUSEWHEEL, WheelWParam(120, 0), MakeLParam(110, 220))}},
      {"wheel two notches toward", {Wheel(-2, false, 0, 0)}, {Out(WM_MOUSEWHEEL, WheelWParam(-240, 0), MakeLParam(100, 200))}},
      {"flipped wheel", {Wheel(1, true, 0, 0)}, {Out(WM_MOUSEWHEEL, WheelWParam(-120, 0), MakeLParam(100, 200))}},
      {"shift held on the wheel",
       {Key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), Wheel(1, false, 0, 0), Key(false, SDL_SCANCODE_LSHIFT, 0)},
       {Out(WM_KEYDOWN, VK_SHIFT, KeyData(0x002A0001)),
        Out(WM_MOUSEWHEEL, WheelWParam(120, MK_SHIFT), MakeLParam(100, 200)),
        Out(WM_KEYUP, VK_SHIFT, KeyData(0xC02A0001))}},
      {"letter down, repeat, up",
       {Key(true, SDL_SCANCODE_A, 0), Key(true, SDL_SCANCODE_A, 0, true), Key(false, SDL_SCANCODE_A, 0)},
       {Out(WM_KEYDOWN, 'A', KeyData(0x001E0001)), Out(WM_KEYDOWN, 'A', KeyData(0x401E0001)),
        Out(WM_KEYUP, 'A', KeyData(0xC01E0001))}},
      {"extended key", {Key(true, SDL_SCANCODE_LEFT, 0)}, {Out(WM_KEYDOWN, VK_LEFT, KeyData(0x014B0001))}},
      {"alt chord",
       {Key(true, SDL_SCANCODE_X, alt), Key(false, SDL_SCANCODE_X, alt)},
       {Out(WM_SYSKEYDOWN, 'X', KeyData(0x202D0001)), Out(WM_SYSKEYUP, 'X', KeyData(0xE02D0001))}},
      {"enter types a carriage return",
       {Key(true, SDL_SCANCODE_RETURN, 0)},
       {Out(WM_KEYDOWN, VK_RETURN, KeyData(0x001C0001)), Out(WM_CHAR, 13, KeyData(0x001C0001))}},
      {"ctrl+c types 3",
       {Key(true, SDL_SCANCODE_C, KMOD_LCTRL)},
       {Out(WM_KEYDOWN, 'C', KeyData(0x002E0001)), Out(WM_CHAR, 3, KeyData(0x002E0001))}},
      {"keypad with and without num lock",
       {Key(true, SDL_SCANCODE_KP_1, num), Key(false, SDL_SCANCODE_KP_1, num), Key(true, SDL_SCANCODE_KP_1, 0)},
       {Out(WM_KEYDOWN, VK_NUMPAD0 + 1, KeyData(0x004F0001)), Out(WM_KEYUP, VK_NUMPAD0 + 1, KeyData(0xC04F0001)),
        Out(WM_KEYDOWN, VK_END, KeyData(0x004F0001))}},
      {"text, one message per UTF-16 unit with the key's data",
       {Key(true, SDL_SCANCODE_E, 0), Text("\xC3\xA9\xF0\x9F\x98\x80")},
       {Out(WM_KEYDOWN, 'E', KeyData(0x00120001)), Out(WM_CHAR, 0xE9, KeyData(0x00120001)),
        Out(WM_CHAR, 0xD83D, KeyData(0x00120001)), Out(WM_CHAR, 0xDE00, KeyData(0x00120001))}},
      {"alt code ends on the release of alt",
       {Key(true, SDL_SCANCODE_LALT, 0), Key(true, SDL_SCANCODE_KP_2, alt | num), Text("2"),
        Key(false, SDL_SCANCODE_KP_2, alt | num), Key(true, SDL_SCANCODE_KP_3, alt | num),
        Key(false, SDL_SCANCODE_KP_3, alt | num), Key(false, SDL_SCANCODE_LALT, num)},
       {Out(WM_SYSKEYDOWN, VK_MENU, KeyData(0x20380001)), Out(WM_SYSKEYDOWN, VK_NUMPAD0 + 2, KeyData(0x20500001)),
        Out(WM_SYSKEYUP, VK_NUMPAD0 + 2, KeyData(0xE0500001)), Out(WM_SYSKEYDOWN, VK_NUMPAD0 + 3, KeyData(0x20510001)),
        Out(WM_SYSKEYUP, VK_NUMPAD0 + 3, KeyData(0xE0510001)), Out(WM_KEYUP, VK_MENU, KeyData(0xC0380001)),
        Out(WM_SYSCHAR, 23, KeyData(0xC0380001))}},
  };
  for (const TInputCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::vector<TRecordedMessage> got = Feed(test.Events);
    // An ASSERT, so the indexed comparisons below never read past either vector.
    ASSERT_EQ(got.size(), test.Expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].Wnd, Wnd);
      EXPECT_EQ(got[i].Msg, test.Expected[i].Msg);
      EXPECT_EQ(got[i].WParam, test.Expected[i].WParam);
      EXPECT_EQ(got[i].LParam, test.Expected[i].LParam);
    }
  }
}

// Long work on the event thread asks whether a key waits, without taking
// it: the key still arrives as its message afterwards, once.
TEST_F(HostWindowInput, AWaitingKeyPressIsSeenAndStillArrives) {
  Recorder.Clear();
  // Nothing is queued yet.
  EXPECT_FALSE(WindowSystem().KeyPressWaiting(VK_ESCAPE));
  for (SDL_Event event : {Key(true, SDL_SCANCODE_A, 0), Key(false, SDL_SCANCODE_A, 0), Key(true, SDL_SCANCODE_ESCAPE, 0),
                          Key(false, SDL_SCANCODE_ESCAPE, 0)}) {
    event.window.windowID = WindowId;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  // KeyPressWaiting looks into the queued SDL events without taking them; space was never pushed.
  EXPECT_TRUE(WindowSystem().KeyPressWaiting(VK_ESCAPE));
  EXPECT_TRUE(WindowSystem().KeyPressWaiting('A'));
  EXPECT_FALSE(WindowSystem().KeyPressWaiting(VK_SPACE));
  EXPECT_TRUE(Recorder.Messages.empty()) << "nothing dispatched while asking";
  // The presses asked about above still become messages here, and Escape's only once.
  DispatchWaiting();
  int32_t escapes = 0;
  for (const TRecordedMessage& message : Recorder.Messages)
    escapes += message.Msg == WM_KEYDOWN && message.WParam == VK_ESCAPE;
  EXPECT_EQ(escapes, 1);
  EXPECT_FALSE(WindowSystem().KeyPressWaiting(VK_ESCAPE));
}

TEST_F(HostWindowInput, DoubleClicksOnlyForClassesThatAskForThem) {
  TMessageRecorder plain(0);
  HWND other = plain.MakeWindow(WS_POPUP, 0, 0, 50, 50);
  WindowSystem().ShowWindow(other, SW_SHOW);
  SDL_Event click = Button(true, SDL_BUTTON_LEFT, 2, 1, 1);
  // The event is pushed directly, not through Feed, which would give it the fixture's window id.
  click.button.windowID = SDL_GetWindowID(HostWindowSystem()->NativeWindow(other));
  SDL_PushEvent(&click);
  DispatchWaiting();
  // With the fixture's window the same count of 2 gave WM_LBUTTONDBLCLK; this window's class gets
  // a plain press.
  ASSERT_EQ(plain.Of(WM_LBUTTONDOWN).size(), 1u);
  EXPECT_TRUE(plain.Of(WM_LBUTTONDBLCLK).empty());
  WindowSystem().DestroyWindow(other);
}

TEST_F(HostWindowInput, DisabledWindowDropsItsInput) {
  WindowSystem().EnableWindow(Wnd, false);
  // Both the press and the key are dropped while the window is disabled.
  EXPECT_TRUE(Feed({Button(true, SDL_BUTTON_LEFT, 1, 5, 5), Key(true, SDL_SCANCODE_A, 0)}).empty());
  WindowSystem().EnableWindow(Wnd, true);
  // Once enabled again, the release arrives as a single message.
  EXPECT_EQ(Feed({Button(false, SDL_BUTTON_LEFT, 1, 5, 5)}).size(), 1u);
}

// A window manager may give the keys to the window a box disables (its
// owner, focused again after an Alt+Tab): the box takes them, as it takes
// a click on that window; no key is dropped.
TEST_F(HostWindowInput, KeysGivenToTheOwnerOfABoxGoToTheBox) {
  TMessageRecorder boxRecorder;
  // The box is owned by the fixture's window and placed over it.
  HWND box = boxRecorder.MakeWindow(WS_POPUP, 120, 220, 100, 80, Wnd);
  WindowSystem().EnableWindow(Wnd, false);
  WindowSystem().ShowWindow(box, SW_SHOW);
  WindowSystem().SetActiveWindow(box);
  DispatchWaiting();
  auto focus = [](HWND wnd, uint8_t change) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = change;
    event.window.windowID = SDL_GetWindowID(HostWindowSystem()->NativeWindow(wnd));
    EXPECT_EQ(SDL_PushEvent(&event), 1);
  };
  // These two events stand for a window manager taking focus from the box and giving it to its
  // disabled owner.
  focus(box, SDL_WINDOWEVENT_FOCUS_LOST);
  focus(Wnd, SDL_WINDOWEVENT_FOCUS_GAINED);
  DispatchWaiting();
  // The box stays active although its owner got the focus.
  EXPECT_EQ(WindowSystem().GetActiveWindow(), box);
  boxRecorder.Clear();
  // Feed stamps the owner's id on the key, yet the box receives it.
  Feed({Key(true, SDL_SCANCODE_ESCAPE, 0)});
  EXPECT_EQ(boxRecorder.Of(WM_KEYDOWN).size(), 1u) << "the key reached no window";
  WindowSystem().DestroyWindow(box);
  WindowSystem().EnableWindow(Wnd, true);
}

TEST_F(HostWindowInput, CaptureTakesTheMouseOutsideTheWindow) {
  TMessageRecorder second;
  HWND other = second.MakeWindow(WS_POPUP, 600, 200, 100, 100);
  WindowSystem().ShowWindow(other, SW_SHOWNA);
  WindowSystem().SetCapture(Wnd);
  SDL_Event move = Motion(10, 10, 0);
  // The move lies at 10, 10 in the other window, at screen 610, 210; the capturing window's client
  // origin is 100, 200, so it arrives as 510, 10.
  move.motion.windowID = SDL_GetWindowID(HostWindowSystem()->NativeWindow(other));
  SDL_PushEvent(&move);
  Recorder.Clear();
  DispatchWaiting();
  // On a real display the grab may also report where the pointer stands
  // (its crossing into the grab, wherever earlier tests left it): that
  // move goes to the capturing window as well. The pushed one arrives once,
  // in the capturing window's client coordinates.
  int32_t pushed = 0;
  for (const TRecordedMessage& move : Recorder.Of(WM_MOUSEMOVE)) pushed += move.LParam == MakeLParam(510, 10);
  EXPECT_EQ(pushed, 1);
  EXPECT_TRUE(second.Of(WM_MOUSEMOVE).empty());
  WindowSystem().ReleaseCapture();
  // Releasing the capture tells the capturing window once.
  EXPECT_EQ(Recorder.Of(WM_CAPTURECHANGED).size(), 1u);
  WindowSystem().DestroyWindow(other);
}

}  // namespace

// SDL wakes its wait for events from another thread with an event sent, on
// a connection of its own, to a window of the program's, which the main
// thread may have destroyed meanwhile, and asks where a window stands as it
// is framed and moved: the server answers BadWindow for a window gone. That
// costs a wake-up or an answer unused, never the player (Xlib's own handler
// ends the process). CTest runs it under Xvfb.
TEST(HostWindowSystemOnX, ARequestAboutAWindowJustGoneEndsNothing) {
  const char* driver = SDL_GetCurrentVideoDriver();
  // Only the x11 driver talks to an X server; any other driver skips the test.
  if (!driver || std::string_view(driver) != "x11") GTEST_SKIP() << "needs an X server (runs under Xvfb)";
  // A connection of its own, to the display in DISPLAY, separate from SDL's.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Created and destroyed at once, so each request below names a window the server no longer has.
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display, gone);
  XClientMessageEvent wake{};
  wake.type = ClientMessage;
  wake.window = gone;
  wake.format = 32;
  XSendEvent(display, gone, False, NoEventMask, reinterpret_cast<XEvent*>(&wake));
  int x = 0, y = 0;
  Window child = 0;
  // A second request about the gone window, asking where a point of it stands on the root window.
  XTranslateCoordinates(display, gone, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  // The errors come back here.
  XSync(display, False);
  // The test passes by getting here with the process still alive after both errors were handled.
  XCloseDisplay(display);
}
