// Basic platform types of the host SDK. The Windows build takes them from the
// Windows headers; the native build defines them with Win32's widths (32-bit
// ULONG and DWORD), so value and shading code compiles without <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Host method names that Win32 would otherwise rename to their W forms.
#undef GetClassName
#undef GetObject
#undef GetMessage
#else
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short USHORT;
typedef unsigned short WORD;
typedef unsigned int UINT;
typedef unsigned int ULONG;
typedef unsigned int DWORD;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif

typedef wchar_t MCHAR;

// Symbols of the host stand-in library.
#if defined(_WIN32)
#if defined(HOSTSDK_BUILDING)
#define HOSTSDK_API __declspec(dllexport)
#else
#define HOSTSDK_API __declspec(dllimport)
#endif
#else
#define HOSTSDK_API __attribute__((visibility("default")))
#endif
