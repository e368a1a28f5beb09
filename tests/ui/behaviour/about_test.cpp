// The About rollup: its version label, and its link button against a shell
// that succeeds (a handler program of the test's own registered for https
// in the test prefix) and one that fails (a handler that does not exist).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velquin_ui.h"

namespace velquin_test {
namespace {

// Drives the About rollup by clicking its link and by calling its dialog procedure directly, then
// checks what the shell was asked and which message boxes appeared. A test picks the shell's
// answer beforehand, either through the https handler in the registry or by replacing the module's
// import of ShellExecuteW. A message box holds the clicking thread until it is dismissed, so a
// BoxWatcher has to be running before the click; its stop() then hands over what it saw. The
// fixture keeps the previous handler and core interface and puts both back after the test.
const wchar_t kAboutAddress[] = L"https://velquin.example.com/about";

// The https class of the test prefix, where the shell looks up what opens an
// https address (Wine's own browser launcher until a test replaces it).
const wchar_t kHttpsCommandKey[] = L"https\\shell\\open\\command";

bool ReadHttpsHandler(std::wstring& command) {
  wchar_t buffer[1024] = {};
  // Size in bytes, one wchar_t short of the buffer, so the zeroed last element still ends the
  // string. On failure `command` stays untouched and TearDown removes the test's handler instead
  // of restoring one.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, kHttpsCommandKey, nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  command = buffer;
  return true;
}

// Returns void because ASSERT_EQ needs that; a failure there leaves this helper but not its
// caller. The null value name means the key's default value, and the byte count includes the
// terminator, as REG_SZ data requires.
void SetHttpsHandler(const std::wstring& command) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kHttpsCommandKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Deletes the default value and leaves the key itself in place.
void RemoveHttpsHandler() { RegDeleteKeyValueW(HKEY_CLASSES_ROOT, kHttpsCommandKey, nullptr); }

// Watches this process for message boxes from a second thread; records
// each box and presses its OK button, as the user would.
class BoxWatcher {
 public:
  struct Box {
    std::wstring title;
    std::wstring text;
    HWND owner = nullptr;
    std::vector<int> buttons;
    bool errorIcon = false;
  };

  BoxWatcher() : thread_([this] { run(); }) {}
  ~BoxWatcher() { stop(); }
  // After the join no other thread touches boxes_, so it is read without a lock. A box found
  // before the flag was seen is still recorded and closed first. A second call, as from the
  // destructor, skips the join because the thread is no longer joinable.
  std::vector<Box> stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return boxes_;
  }

 private:
  static BOOL CALLBACK FindBox(HWND hWnd, LPARAM param) {
    wchar_t cls[64] = {};
    GetClassNameW(hWnd, cls, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    // #32770 is the system's dialog class, which message boxes use; the process id keeps out other
    // programs' dialogs. Returning FALSE ends the enumeration at the first match, and with no
    // match the caller's handle stays null.
    if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770") {
      *reinterpret_cast<HWND*>(param) = hWnd;
      return FALSE;
    }
    return TRUE;
  }

  void run() {
    while (!done_) {
      HWND box = nullptr;
      EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
      if (box) {
        record(box);
        close(box);
      }
      Sleep(5);
    }
  }

  // Walks the box's direct children: button ids are collected in z-order, and the text of static
  // controls other than icons is joined into one string.
  void record(HWND box) {
    Box b;
    b.title = windowText(box);
    b.owner = GetWindow(box, GW_OWNER);
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t cls[64] = {};
      GetClassNameW(child, cls, 64);
      if (_wcsicmp(cls, L"Button") == 0) {
        b.buttons.push_back(GetDlgCtrlID(child));
      } else if (_wcsicmp(cls, L"Static") == 0) {
        LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
          HICON icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
          // LoadIconW returns a shared handle for a system icon, so comparing handles is enough to
          // recognise the error icon.
          b.errorIcon = icon && icon == LoadIconW(nullptr, IDI_HAND);
        } else {
          b.text += windowText(child);
        }
      }
    }
    boxes_.push_back(b);
  }

  // Posts the click so that the watcher does not wait inside the box's own handling. If the box is
  // still there after 2000 waits of 5 ms, at least 10 seconds, IDOK goes straight to it. Returning
  // once the window is gone keeps run() from recording the same box twice.
  static void close(HWND box) {
    HWND ok = GetDlgItem(box, IDOK);
    PostMessageW(ok ? ok : box, ok ? BM_CLICK : WM_CLOSE, 0, 0);
    for (int i = 0; i < 2000 && IsWindow(box); ++i) Sleep(5);
    if (IsWindow(box)) PostMessageW(box, WM_COMMAND, IDOK, 0);
    while (IsWindow(box)) Sleep(5);
  }

  // Declared before thread_, as boxes_ is, so both exist when the constructor starts the thread
  // that uses them.
  std::atomic<bool> done_{false};
  std::vector<Box> boxes_;
  std::thread thread_;
};

std::wstring ReadLog(const std::wstring& path) {
  // The handler runs on its own after the shell started it, as soon as the
  // system gets to it: waited for however long that takes (a handler that
  // never writes is left to the test's own time limit).
  while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  // The handler renames its finished file to this name, so once the name exists the content is
  // complete. An empty result means the file could not be opened or held nothing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"";
  wchar_t buffer[2048] = {};
  DWORD read = 0;
  ReadFile(file, buffer, sizeof(buffer) - sizeof(wchar_t), &read, nullptr);
  CloseHandle(file);
  return buffer;
}

// Puts `replacement` in the module's import of shell32's ShellExecuteW for
// as long as it lives, so that a test decides what the shell answers.
class ShellExecuteSwap {
 public:
  using Fn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

  // Walks the import table of the already loaded module. The name and address tables run in
  // parallel, so the index that matches the name also gives the slot to overwrite. Calls from
  // other modules are not affected. If the module or the import is not found, slot_ stays null and
  // swapped() reports it.
  explicit ShellExecuteSwap(Fn replacement) {
    HMODULE module = GetModuleHandleW((binDir() + L"Velquin.dlt").c_str());
    if (!module) return;
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (auto* imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
      if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), "shell32.dll") != 0) continue;
      auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
          base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        // An import by ordinal has no name to compare.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "ShellExecuteW") != 0) continue;
        slot_ = reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
        saved_ = Write(slot_, reinterpret_cast<ULONG_PTR>(replacement));
        return;
      }
    }
  }
  ~ShellExecuteSwap() {
    if (slot_) Write(slot_, saved_);
  }
  bool swapped() const { return slot_ != nullptr; }

 private:
  // The import table may lie in read-only pages, so the slot is made writable for the store and
  // its old protection is put back. The previous value is returned for the destructor to restore.
  static ULONG_PTR Write(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    const ULONG_PTR before = *slot;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return before;
  }

  ULONG_PTR* slot_ = nullptr;
  ULONG_PTR saved_ = 0;
};

// What the stand-in shell was asked, and what it answers.
struct ShellCall {
  int calls = 0;
  HWND owner = nullptr;
  std::wstring verb, file;
  bool parameters = false, directory = false;
  INT show = -1;
};
// Globals, because ShellExecuteW's signature has no room for a context pointer; a test sets them
// before the click and reads them after it.
ShellCall shellCall;
UINT_PTR shellResult = 0;

HINSTANCE WINAPI FakeShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                  INT show) {
  ShellCall& c = shellCall;
  ++c.calls;
  c.owner = owner;
  // Strings are copied, as the pointers need not outlive the call; "(null)" tells a missing verb
  // from an empty one.
  c.verb = verb ? verb : L"(null)";
  c.file = file ? file : L"(null)";
  c.parameters = parameters != nullptr;
  c.directory = directory != nullptr;
  c.show = show;
  return reinterpret_cast<HINSTANCE>(shellResult);
}

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertions, since TearDown runs even when SetUp fails and needs these
    // values. `open` is a member, so the rollup is already built when the test's core is set.
    hadHandler_ = ReadHttpsHandler(savedHandler_);
    savedCore_ = GetCOREInterface();
    SetCOREInterface(&core);
    ASSERT_NE(open.about(), nullptr);
    proc = open.panel().GetRollup(1).dlgProc;
    ASSERT_NE(proc, nullptr);
  }
  void TearDown() override {
    if (hadHandler_) {
      SetHttpsHandler(savedHandler_);
    } else {
      RemoveHttpsHandler();
    }
    // Restored here because the `core` member is destroyed after TearDown and must not stay
    // installed.
    SetCOREInterface(savedCore_);
  }
  // SendMessageW returns after the click is handled, including the closing of any message box it
  // raised.
  void Click() { SendMessageW(GetDlgItem(open.about(), kAboutLink), BM_CLICK, 0, 0); }
  void UseMissingHandler() { SetHttpsHandler(L"\"C:\\velquin-missing\\browser.exe\" \"%1\""); }

  HostCoreInterface core;
  OpenTexture open;
  DLGPROC proc = nullptr;

 private:
  Interface* savedCore_ = nullptr;
  bool hadHandler_ = false;
  std::wstring savedHandler_;
};

TEST_F(AboutTest, VersionLabelShowsTheDate) {
  EXPECT_EQ(windowText(GetDlgItem(open.about(), kAboutVersion)), L"2022.03.31");
}

TEST_F(AboutTest, ClickOpensTheAddressShownNormallyAndShowsNothing) {
  SetHttpsHandler(L"\"" + binDir() + L"velquin_url_handler.exe\" \"%1\"");
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring log = std::wstring(temp) + L"velquin-url-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  // ReadLog takes the file's existence as the sign that the handler ran, so a leftover log has to
  // go first.
  DeleteFileW(log.c_str());
  SetEnvironmentVariableW(L"VELQUIN_URL_LOG", log.c_str());

  BoxWatcher watcher;
  Click();
  EXPECT_TRUE(watcher.stop().empty());

  std::wstring started = ReadLog(log);
  DeleteFileW(log.c_str());
  ASSERT_FALSE(started.empty()) << "the https handler was not started";
  // The handler writes the show command on the first line and its command line on the next, so the
  // text before the first line break is the number alone.
  const std::wstring show = started.substr(0, started.find(L'\n'));
  EXPECT_EQ(show, std::to_wstring(SW_SHOWNORMAL));
  EXPECT_NE(started.find(kAboutAddress), std::wstring::npos);
}

TEST_F(AboutTest, FailedOpenShowsOneErrorBoxPerClickOwnedByTheMainWindow) {
  UseMissingHandler();
  HostCoreInterface windowless(false);
  struct Row {
    const char* name;
    Interface* core;
    HWND owner;
  } rows[] = {
      {"main window", &core, core.GetMainHWnd()},
      {"core without a window", &windowless, nullptr},
      {"no core interface", nullptr, nullptr},
  };
  // Without a real main window the first row would expect a null owner like the other two and
  // prove nothing about ownership.
  ASSERT_NE(core.GetMainHWnd(), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetCOREInterface(row.core);
    BoxWatcher watcher;
    Click();
    Click();
    std::vector<BoxWatcher::Box> boxes = watcher.stop();
    ASSERT_EQ(boxes.size(), 2u);
    for (const BoxWatcher::Box& box : boxes) {
      EXPECT_EQ(box.title, L"Error");
      EXPECT_EQ(box.text, L"Internet access not available.");
      EXPECT_EQ(box.owner, row.owner);
      EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
      EXPECT_TRUE(box.errorIcon);
    }
  }
}

// The shell's answer decides the box: 32 and below are its error codes,
// anything above is the handle of a success.
TEST_F(AboutTest, ShellResultsOfThirtyTwoAndBelowShowTheErrorBox) {
  ShellExecuteSwap swap(FakeShellExecute);
  ASSERT_TRUE(swap.swapped()) << "the module does not import ShellExecuteW from shell32";
  const struct {
    UINT_PTR result;
    bool box;
  } rows[] = {{0, true}, {2, true}, {31, true}, {32, true}, {33, false}, {42, false}, {0x10000, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.result);
    // Cleared for each row, so the count of one call belongs to this click.
    shellCall = ShellCall();
    shellResult = row.result;
    BoxWatcher watcher;
    Click();
    const std::vector<BoxWatcher::Box> boxes = watcher.stop();
    ASSERT_EQ(shellCall.calls, 1);
    EXPECT_EQ(shellCall.owner, open.about());
    EXPECT_EQ(shellCall.verb, L"(null)");
    EXPECT_EQ(shellCall.file, kAboutAddress);
    EXPECT_FALSE(shellCall.parameters);
    EXPECT_FALSE(shellCall.directory);
    EXPECT_EQ(shellCall.show, SW_SHOWNORMAL);
    ASSERT_EQ(boxes.size(), row.box ? 1u : 0u);
    if (row.box) {
      EXPECT_EQ(boxes[0].text, L"Internet access not available.");
    }
  }
}

// Calls the procedure directly to see its own return value, which sending the message to the
// dialog would not hand back.
TEST_F(AboutTest, LinkCommandReturnsOneWhateverTheShellSays) {
  UseMissingHandler();
  BoxWatcher watcher;
  HWND link = GetDlgItem(open.about(), kAboutLink);
  // The notification code is not looked at.
  EXPECT_EQ(proc(open.about(), WM_COMMAND, MAKEWPARAM(kAboutLink, BN_DOUBLECLICKED), reinterpret_cast<LPARAM>(link)),
            1);
  EXPECT_EQ(watcher.stop().size(), 1u);
}

TEST_F(AboutTest, OtherCommandsOpenNothingAndReturnOne) {
  UseMissingHandler();  // any attempt to open would show the error box
  // Includes another control of the rollup and 0xFFFF, the largest id the low word can carry.
  const int ids[] = {IDOK, IDCANCEL, kAboutVersion, 1021, 0xFFFF, 0};
  BoxWatcher watcher;
  for (int id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(proc(open.about(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0), 1);
  }
  EXPECT_TRUE(watcher.stop().empty());
}

TEST_F(AboutTest, OtherMessagesReturnZeroAndChangeNothing) {
  UseMissingHandler();
  const UINT messages[] = {WM_PAINT, WM_TIMER, WM_SIZE, WM_NOTIFY, WM_LBUTTONDOWN, WM_USER + 1, WM_APP + 1, WM_NULL};
  BoxWatcher watcher;
  for (UINT msg : messages) {
    SCOPED_TRACE(msg);
    // The wParam is that of a click on the link, so a procedure that looked at it without checking
    // the message would try to open the address and raise a box.
    EXPECT_EQ(proc(open.about(), msg, MAKEWPARAM(kAboutLink, BN_CLICKED), 0), 0);
    EXPECT_EQ(windowText(GetDlgItem(open.about(), kAboutVersion)), L"2022.03.31");
  }
  EXPECT_TRUE(watcher.stop().empty());
}

}  // namespace
}  // namespace velquin_test
