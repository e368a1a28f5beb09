// velquin-panelshot: opens a texture of the module in the host's
// material-editor panel, with its settings given on the command line, and
// writes a picture of the panel (parameter and About rollups) as a PNG.
// Needs a graphics driver that draws (Wine's X11 driver on an X server).
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "hostsdk/loader.h"
#include "hostsdk/mtlbase.h"
#include "hostsdk/mtlpanel.h"
#include "hostsdk/script.h"

namespace {

const wchar_t kUsage[] =
    L"usage: velquin-panelshot --out FILE.png [--module Velquin.dlt] [--info-type V] [--coord-sys V]\n"
    L"       [--wrap-mode V] [--uvw-channel N] [--data-channel N] [--full-range 0|1]\n"
    L"  V is an item name (Normal, World, Clamp ...) or a number\n";

// Every failure ends with exit code 2, so callers can write "return Fail(...)" or keep the result
// as the status to return later.
int Fail(const std::wstring& message) {
  fwprintf(stderr, L"velquin-panelshot: %ls\n", message.c_str());
  return 2;
}

// The trailing separator is kept, so a file name can be appended directly: C:\tools\shot.exe gives
// C:\tools\.
std::wstring ExeDir() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// Lets the window system map, lay out and paint the windows.
void Pump(int milliseconds) {
  // The loop body runs before the time is tested, so the queue is drained at least once even for 0
  // milliseconds.
  DWORD end = GetTickCount() + static_cast<DWORD>(milliseconds);
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  } while (GetTickCount() < end);
}

// The client area of hWnd as RGB rows, top to bottom.
bool Capture(HWND hWnd, int& width, int& height, std::vector<unsigned char>& rgb) {
  RECT rc;
  GetClientRect(hWnd, &rc);
  width = rc.right - rc.left;
  height = rc.bottom - rc.top;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  // 32 bits per pixel make each row exactly width * 4 bytes. Rows of a DIB are padded to 4 bytes,
  // so at 24 bits a row 3 pixels wide would take 12 bytes instead of 9 and the flat loop below
  // would drift.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC windowDC = GetDC(hWnd);
  HDC memDC = CreateCompatibleDC(windowDC);
  HBITMAP dib = CreateDIBSection(windowDC, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = dib && bits;
  if (ok) {
    HGDIOBJ old = SelectObject(memDC, dib);
    ok = BitBlt(memDC, 0, 0, width, height, windowDC, 0, 0, SRCCOPY) != FALSE;
    // GDI may batch drawing calls; the flush completes the copy before the pixels are read
    // straight from memory.
    GdiFlush();
    // A bitmap must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memDC, old);
  }
  if (ok) {
    const auto* bgra = static_cast<const unsigned char*>(bits);
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
      // The DIB stores blue, green, red and an unused byte: 10 20 30 0 becomes 30 20 10.
      rgb[i * 3 + 0] = bgra[i * 4 + 2];
      rgb[i * 3 + 1] = bgra[i * 4 + 1];
      rgb[i * 3 + 2] = bgra[i * 4 + 0];
    }
  }
  // Deleting the bitmap also frees the memory behind bits, so this has to follow the copy into
  // rgb.
  if (dib) DeleteObject(dib);
  DeleteDC(memDC);
  ReleaseDC(hWnd, windowDC);
  return ok;
}

// One row of the option table. Exactly one of property and param is set, and wmain chooses the
// script call by testing property.
struct Setting {
  const wchar_t* option;
  const wchar_t* property;  // of IVelquin, or null for a block parameter
  const wchar_t* param;
};
const Setting kSettings[] = {
    {L"--info-type", L"infoType", nullptr},       {L"--coord-sys", L"coordSys", nullptr},
    {L"--wrap-mode", L"wrapMode", nullptr},       {L"--uvw-channel", nullptr, L"uvwChannel"},
    {L"--data-channel", nullptr, L"dataChannel"}, {L"--full-range", nullptr, L"useFullCameraNormalRange"},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring out;
  std::wstring module = ExeDir() + L"Velquin.dlt";
  // Settings wait here in command-line order until the texture exists; a repeated option is
  // applied again, later in the sequence. The pointers refer to rows of kSettings, which live as
  // long as the program.
  std::vector<std::pair<const Setting*, std::wstring>> settings;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--help" || arg == L"-h") {
      fputws(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return Fail(L"option " + arg + L" needs a value (see --help)");
    // The next argument is consumed whatever it looks like, so a value may itself start with
    // dashes.
    std::wstring value = argv[++i];
    if (arg == L"--out") {
      out = value;
      continue;
    }
    if (arg == L"--module") {
      module = value;
      continue;
    }
    const Setting* found = nullptr;
    for (const Setting& s : kSettings) {
      if (arg == s.option) found = &s;
    }
    if (!found) return Fail(L"unknown option " + arg + L" (see --help)");
    settings.emplace_back(found, value);
  }
  if (out.empty()) return Fail(L"no output file (--out FILE.png; see --help)");

  MSTR error;
  std::unique_ptr<PluginModule> plugin = PluginModule::Load(module.c_str(), error);
  if (!plugin) return Fail(error.str());
  ClassDesc* cd = plugin->GetClassDesc(0);
  auto* texture = cd ? static_cast<Texmap*>(cd->Create(FALSE)) : nullptr;
  if (!texture) return Fail(L"the module created no texture");

  // From here on failures set status instead of returning, so that the core interface is reset and
  // the texture released on the way out.
  int status = 0;
  {
    HostCoreInterface core;
    SetCOREInterface(&core);
    try {
      for (const auto& [setting, value] : settings) {
        if (setting->property) {
          ScriptSetProperty(texture, L"IVelquin", setting->property, value.c_str());
        } else {
          ScriptSetParam(texture, setting->param, value.c_str());
        }
      }
    } catch (const ScriptError& e) {
      status = Fail(e.message());
    }
    if (status == 0) {
      MtlPanel panel;
      // The tests run left to right and stop at the first failure, so nothing is opened without a
      // window. The two rollups are the parameters and About.
      if (!panel.GetHWnd() || !panel.Open(texture) || panel.NumRollups() != 2) {
        status = Fail(L"the panel could not be built");
      } else {
        HWND hWnd = panel.GetHWnd();
        // Capture copies what the window shows on screen, so the window is moved to the top left
        // corner above the others, where none should cover it.
        SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        Pump(1500);
        // The first paint applies the enabling rule; the second shows it.
        for (int pass = 0; pass < 2; ++pass) {
          RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
          Pump(500);
        }
        int width = 0;
        int height = 0;
        std::vector<unsigned char> rgb;
        std::string pngError;
        if (!Capture(hWnd, width, height, rgb)) {
          status = Fail(L"the panel could not be captured");
        } else if (!WritePng(out, width, height, rgb, pngError)) {
          status = Fail(std::wstring(pngError.begin(), pngError.end()) + L": " + out);
        }
      }
      panel.Close();
    }
    // The registered pointer refers to the local core, so it is cleared before the block ends and
    // core is destroyed.
    SetCOREInterface(nullptr);
  }
  texture->DeleteThis();
  return status;
}
