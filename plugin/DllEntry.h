// The module's instance handle and its resource-string loader.
#pragma once

#include "hostsdk/platform.h"

// Null until the module entry stores it on process attach.
extern HINSTANCE hInstance;

// String id of the module's string table, loaded into one shared buffer of
// 256 characters (255 and the null); null when the handle is not yet known
// or there is no such string. Every load overwrites the buffer: copy the
// text before the next load.
const MCHAR* GetResourceString(int id);
