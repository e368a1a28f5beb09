/*
 * Drives dialog controls with the window messages a user's actions would cause, and keeps one
 * texture open in a panel for the lifetime of an OpenTexture. The messages are sent, not posted,
 * so they have been handled when a helper returns.
 */
#include "velquin_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velquin_test {

std::wstring windowText(HWND hWnd) {
  wchar_t buffer[256] = {};
  GetWindowTextW(hWnd, buffer, 256);
  return buffer;
}

std::wstring comboItem(HWND combo, int i) {
  wchar_t buffer[256] = {};
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

void chooseItem(HWND dlg, int comboId, int i) {
  HWND combo = GetDlgItem(dlg, comboId);
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  // CB_SETCURSEL does not notify the parent, so the change is announced to the dialog by hand.
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

void typeAndEnter(HWND edit, const std::wstring& text) {
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_CHAR, VK_BACK, 0);
  for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 0);
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
}

void clickSpinner(HWND spin, bool up) {
  RECT rc;
  GetClientRect(spin, &rc);
  // The click lands near the top edge for up and near the bottom edge for down.
  LPARAM at = MAKELPARAM(rc.right / 2, up ? 1 : rc.bottom - 2);
  SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(spin, WM_LBUTTONUP, 0, at);
}

void paint(HWND dlg) { RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }

OpenTexture::OpenTexture() : texture_(createTexture()) {
  if (!texture_) {
    ADD_FAILURE() << "the descriptor created no texture";
    std::abort();
  }
  panel_.Open(texture_.get());
}

OpenTexture::~OpenTexture() { panel_.Close(); }

}  // namespace velquin_test
