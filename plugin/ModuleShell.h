// What the module's Win32 shell gives the portable texture: the module's
// instance handle and its resource-string loader. The module build defines
// them in DllEntry.cpp, with the entry points; a native build in
// NativeShell.cpp, answering from the same string table.
#pragma once

#include "hostsdk/platform.h"

// Null until the module entry stores it on process attach (always null in
// a native build, which has no module).
extern HINSTANCE hInstance;

// The text of a string id of the module's string table; null when the module
// handle is not yet known or there is no such string. In the module the text
// is loaded into a buffer of 256 characters (255 and the null) of the calling
// thread, which every load on that thread overwrites: copy the text before
// the next load.
const MCHAR* GetResourceString(int id);
