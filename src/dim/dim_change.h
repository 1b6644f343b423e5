// Change notification for DIM data. Every write of element data, on any
// thread (DIMWRITE and PUT, DIMOP, RX decoders, ZEB and RKU replies, PERSIST
// restore, compiled process lines), ends with NoteDimChange. It stamps the
// record's `changed` time, advances its change sequence and tells the
// listeners: the executor (lines that read the DIM are due) and the web
// server's event stream.
//
// Listeners are called on the writer's thread, after the element lock is
// released. They must be cheap and must not block: mark something and
// signal a WakeEvent, nothing more. At most kMaxDimChangeListeners are
// registered at once; registration is rare (start of a subsystem) and is
// the only thing that takes a lock.
#pragma once
#include <cstdint>

struct TdimH;

// `index`: the element written, or -1 when several or all elements changed
// (a restore, a whole record, a ZEB bus image).
void NoteDimChange(TdimH& dim, int32_t index = -1);

using DimChangeListener = void (*)(TdimH& dim, int32_t index, void* context);
constexpr int kMaxDimChangeListeners = 8;

// Registers a listener; returns its slot, or -1 when every slot is taken.
int AddDimChangeListener(DimChangeListener listener, void* context);
// A DIM made or deleted, or a substitution or symbol table loaded: what
// process lines find by name may now be something else. NoteNamesChange
// calls the one listener (the executor's; nullptr: none) on the changer's
// thread, for a DIM under the registry's write lock: it must only signal.
using NamesChangeListener = void (*)();
void SetNamesChangeListener(NamesChangeListener listener);
void NoteNamesChange();

// Removes the listener in `slot`. A writer that had already read the slot
// may still call it once more: the context must outlive a short grace
// (keep it static, or remove it only at the exit).
void RemoveDimChangeListener(int slot);
