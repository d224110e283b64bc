// SPDX-License-Identifier: LGPL-2.1-or-later
// Waitable events and mutexes with time-outs, in their Windows form. Events are eventfd
// based, so a wait on several of them (or on an event and a file descriptor elsewhere) is one
// poll; an event handle can also be handed out as a number (HEVENT, OAEVENT).
#pragma once

#include <platform/export.h>
#include <platform/types.h>

ORVEX_PUBLIC_BEGIN

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A manual-reset event stays signalled until ResetEvent; an auto-reset event wakes one waiter
// and resets itself. `attributes` and `name` are ignored (events are private to the process).
// Null on failure.
HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A recursive mutex. Mutexes with the same non-empty name are one mutex within the process.
// `initialOwner` makes the calling thread its owner.
HANDLE CreateMutexW(void* attributes, BOOL initialOwner, LPCWSTR name);
// FALSE when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Waits until the object is signalled (an event) or can be taken (a mutex, which the thread
// then owns). WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// With waitAll FALSE: WAIT_OBJECT_0 + the index of the first signalled object (lowest index
// wins when several are). With TRUE: WAIT_OBJECT_0 once all are signalled at the same time.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);

// Closes an event or mutex handle (a named mutex lives while one handle to it is open).
BOOL CloseHandle(HANDLE object);

ORVEX_PUBLIC_END
