// Shell special folders and shell item identifiers. Special folders are the
// XDG folders of the user; item identifiers have no Linux counterpart, so
// their operations give the results of a system without a shell.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// The folder of a special folder (CSIDL number) in the system's form, empty
// when there is none: application data is $XDG_CONFIG_HOME (~/.config),
// local application data $XDG_DATA_HOME (~/.local/share), common
// application data the first of $XDG_DATA_DIRS (/usr/local/share).
UnicodeString GetSpecialFolderPath(int32_t csidl);

// An item identifier list: items that start with their 16-bit byte count,
// ended by a zero count.
using TItemIdList = uint8_t;
// A shell folder; there are none on this platform.
struct TShellFolder;

UnicodeString GetPathFromIDList(const TItemIdList* list);
// No shell allocator: nothing is allocated (null), nothing freed (false).
TItemIdList* AllocPidl(int32_t size);
bool FreePidl(TItemIdList*& list);
// Byte size including the terminator; 0 for null.
int32_t GetPidlSize(const TItemIdList* list);
TItemIdList* ConcatPidls(const TItemIdList* first, const TItemIdList* second);
void GetDesktopFolder(TShellFolder*& folder);
UnicodeString GetDisplayNameOf(TShellFolder* folder, const TItemIdList* item, uint32_t flags);
bool FindChildPidl(TShellFolder* folder, const UnicodeString& name, TItemIdList*& item, uint32_t& attributes);
bool GetPidlFromPath(TShellFolder* folder, const UnicodeString& path, TItemIdList*& item, uint32_t& attributes);
