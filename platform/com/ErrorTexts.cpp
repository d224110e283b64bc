// SPDX-License-Identifier: LGPL-2.1-or-later
// AMGetErrorTextA/W: a sentence of our own for every code the platform defines.
#include <platform/errors.h>
#include <platform/hresult.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Finds the English sentence for an HRESULT in a constant table and copies it into the caller's
// buffer, cut to fit and terminated. A code without a row gets a generic sentence showing its
// value in hexadecimal. The narrow and wide entry points share one template, so both give the same
// text and the same length for the same arguments. Control runs from them through copyText to
// textFor, and from there to findText. The only shared data is the constant table, so concurrent
// calls need no lock as long as their buffers differ.
struct ErrorText {
  // The lookup key, compared as a whole value. Success codes have rows as well, so S_FALSE yields
  // its own sentence and not the generic one.
  HRESULT code;
  // Must not be null, because findText uses null to mean that there is no row. It must also stay
  // plain ASCII: copyText widens it one byte at a time, which would split a multi-byte character
  // into several wrong ones.
  const char* text;
};

// One line per code of platform/hresult.h, in the order it declares them. Plain ASCII, so the
// wide form is a character-by-character widening.
constexpr ErrorText kTexts[] = {
    // Generic codes.
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The operation completed, but with a negative or partial result."},
    {E_UNEXPECTED, "An unexpected failure occurred."},
    {E_NOTIMPL, "The operation is not implemented."},
    {E_OUTOFMEMORY, "There is not enough memory to complete the operation."},
    {E_INVALIDARG, "One or more arguments are not valid."},
    {E_NOINTERFACE, "The object does not support the requested interface."},
    {E_POINTER, "A required pointer argument is null or not valid."},
    {E_HANDLE, "The handle is not valid."},
    {E_ABORT, "The operation was aborted."},
    {E_FAIL, "The operation failed for an unspecified reason."},
    {E_ACCESSDENIED, "Access to the object or resource was denied."},
    {E_PENDING, "The data needed to complete the operation is not yet available."},
    {E_BOUNDS, "A value or index lies outside the permitted range."},

    // Component object model.
    {CLASS_E_NOAGGREGATION, "The class cannot be created as part of an aggregate."},
    {CLASS_E_CLASSNOTAVAILABLE, "The class factory cannot supply the requested class."},
    {REGDB_E_CLASSNOTREG, "The class is not registered."},
    {REGDB_E_READREGDB, "The class registration data could not be read."},
    {REGDB_E_KEYMISSING, "A required registration entry is missing."},
    {CO_E_CLASSSTRING, "The text is not a valid class identifier."},
    {CO_E_NOTINITIALIZED, "The component object services have not been initialised on this thread."},
    {MK_E_NOOBJECT, "The moniker does not name an existing object."},
    {MK_E_UNAVAILABLE, "The object named by the moniker is not available."},
    {MK_E_SYNTAX, "The moniker's display name is not well formed."},
    {STG_E_FILENOTFOUND, "The storage file could not be found."},
    {DISP_E_TYPEMISMATCH, "The value cannot be converted to the requested type."},
    {DISP_E_BADVARTYPE, "The variant type is not valid."},
    {RPC_E_CHANGED_MODE, "The thread was already initialised with a different threading model."},
    {E_PROP_ID_UNSUPPORTED, "The property is not supported by this property set."},
    {E_PROP_SET_UNSUPPORTED, "The property set is not supported."},
    {HRESULT_FILE_NOT_FOUND, "The file could not be found."},
    {HRESULT_PATH_NOT_FOUND, "The path could not be found."},
    {HRESULT_NOT_SUPPORTED, "The request is not supported."},
    {HRESULT_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {HRESULT_DEVICE_BUSY, "The device or resource is busy."},
    {HRESULT_TIMEOUT, "The operation timed out."},

    // Streaming framework.
    {VFW_E_INVALIDMEDIATYPE, "The media type is not valid."},
    {VFW_E_INVALIDSUBTYPE, "The media subtype is not valid."},
    {VFW_E_NEED_OWNER, "The object can be used only while it has an owner."},
    {VFW_E_ENUM_OUT_OF_SYNC, "The enumerator is out of date because the set it enumerates has changed."},
    {VFW_E_ALREADY_CONNECTED, "The pin is already connected."},
    {VFW_E_FILTER_ACTIVE, "The operation cannot be done while the filter is active."},
    {VFW_E_NO_TYPES, "The pin offers no media types."},
    {VFW_E_NO_ACCEPTABLE_TYPES, "The two pins have no media type in common."},
    {VFW_E_INVALID_DIRECTION, "The two pins have the same direction and cannot be connected."},
    {VFW_E_NOT_CONNECTED, "The pin is not connected."},
    {VFW_E_NO_ALLOCATOR, "No sample allocator is available."},
    {VFW_E_RUNTIME_ERROR, "A run-time error occurred while streaming."},
    {VFW_E_BUFFER_NOTSET, "No buffer has been set for the sample."},
    {VFW_E_BUFFER_OVERFLOW, "The buffer is too small for the data."},
    {VFW_E_BADALIGN, "The requested buffer alignment is not valid."},
    {VFW_E_ALREADY_COMMITTED, "The allocator cannot be changed after it has been committed."},
    {VFW_E_BUFFERS_OUTSTANDING, "Samples of the allocator are still in use."},
    {VFW_E_NOT_COMMITTED, "The allocator has not been committed, so no samples can be obtained."},
    {VFW_E_SIZENOTSET, "The allocator's buffer size has not been set."},
    {VFW_E_NO_CLOCK, "The graph has no reference clock."},
    {VFW_E_NO_SINK, "No event sink has been set."},
    {VFW_E_NO_INTERFACE, "A required interface is not implemented."},
    {VFW_E_NOT_FOUND, "The requested object could not be found."},
    {VFW_E_CANNOT_CONNECT, "No combination of intermediate filters could be found to make the connection."},
    {VFW_E_CANNOT_RENDER, "No combination of filters could be found to render the stream."},
    {VFW_E_CHANGING_FORMAT, "The format could not be changed dynamically."},
    {VFW_E_NO_COLOR_KEY_SET, "No colour key has been set."},
    {VFW_E_NOT_OVERLAY_CONNECTION, "The connection does not use overlay transport."},
    {VFW_E_NOT_SAMPLE_CONNECTION, "The connection does not use sample transport."},
    {VFW_E_PALETTE_SET, "A palette is set, so the operation cannot be done."},
    {VFW_E_COLOR_KEY_SET, "A colour key is set, so the operation cannot be done."},
    {VFW_E_NO_COLOR_KEY_FOUND, "No suitable colour key could be found."},
    {VFW_E_NO_PALETTE_AVAILABLE, "No palette is available."},
    {VFW_E_NO_DISPLAY_PALETTE, "The display does not use a palette."},
    {VFW_E_TOO_MANY_COLORS, "The display has too many colours for the operation."},
    {VFW_E_STATE_CHANGED, "The state changed while waiting to process the sample."},
    {VFW_E_NOT_STOPPED, "The operation requires the filter to be stopped."},
    {VFW_E_NOT_PAUSED, "The operation requires the filter to be paused."},
    {VFW_E_NOT_RUNNING, "The operation requires the filter to be running."},
    {VFW_E_WRONG_STATE, "The filter is in the wrong state for the operation."},
    {VFW_E_START_TIME_AFTER_END, "The start time is later than the end time."},
    {VFW_E_INVALID_RECT, "The rectangle is not valid."},
    {VFW_E_TYPE_NOT_ACCEPTED, "The pin does not accept the media type."},
    {VFW_E_SAMPLE_REJECTED, "The sample was rejected."},
    {VFW_E_SAMPLE_REJECTED_EOS, "The sample was rejected because the stream has ended."},
    {VFW_E_DUPLICATE_NAME, "A filter with the same name is already in the graph."},
    {VFW_S_DUPLICATE_NAME, "The filter was added under a changed name because its name was already in use."},
    {VFW_E_TIMEOUT, "The wait timed out."},
    {VFW_E_INVALID_FILE_FORMAT, "The file format is not valid."},
    {VFW_E_ENUM_OUT_OF_RANGE, "The enumerator position is out of range."},
    {VFW_E_CIRCULAR_GRAPH, "The connection would make the graph circular."},
    {VFW_E_NOT_ALLOWED_TO_SAVE, "Saving is not allowed in the current state."},
    {VFW_E_TIME_ALREADY_PASSED, "The requested time has already passed."},
    {VFW_E_ALREADY_CANCELLED, "The request has already been cancelled."},
    {VFW_E_CORRUPT_GRAPH_FILE, "The saved graph file is corrupt."},
    {VFW_E_ADVISE_ALREADY_SET, "An advise link has already been set up."},
    {VFW_S_STATE_INTERMEDIATE, "The state change has not finished yet."},
    {VFW_E_NO_MODEX_AVAILABLE, "No full-screen display mode is available."},
    {VFW_E_NO_ADVISE_SET, "No advise link has been set up."},
    {VFW_E_NO_FULLSCREEN, "Full-screen mode is not available."},
    {VFW_E_IN_FULLSCREEN_MODE, "The operation cannot be done in full-screen mode."},
    {VFW_E_UNKNOWN_FILE_TYPE, "The media type of the file is not recognised."},
    {VFW_E_CANNOT_LOAD_SOURCE_FILTER, "The source filter for the file could not be loaded."},
    {VFW_S_PARTIAL_RENDER, "Some of the streams could be rendered, but not all of them."},
    {VFW_E_FILE_TOO_SHORT, "The file is shorter than its format says."},
    {VFW_E_INVALID_FILE_VERSION, "The file's version number is not valid."},
    {VFW_S_SOME_DATA_IGNORED, "The file contained data that was ignored."},
    {VFW_S_CONNECTIONS_DEFERRED, "Some connections were deferred until the graph is restarted."},
    {VFW_E_INVALID_CLSID, "The class identifier is not valid."},
    {VFW_E_INVALID_MEDIA_TYPE, "The media type is not valid for this operation."},
    {VFW_E_SAMPLE_TIME_NOT_SET, "The sample has no time stamps."},
    {VFW_S_RESOURCE_NOT_NEEDED, "The resource is not needed, so it was not acquired."},
    {VFW_E_MEDIA_TIME_NOT_SET, "The sample has no media time set."},
    {VFW_E_NO_TIME_FORMAT_SET, "No time format has been selected."},
    {VFW_E_MONO_AUDIO_HW, "The audio hardware plays mono only, so the balance cannot be changed."},
    {VFW_S_MEDIA_TYPE_IGNORED, "The media type was ignored."},
    {VFW_E_NO_DECOMPRESSOR, "No decompressor could be found for the stream."},
    {VFW_E_NO_AUDIO_HARDWARE, "No audio hardware is available."},
    {VFW_S_VIDEO_NOT_RENDERED, "The video stream could not be rendered; the rest was."},
    {VFW_S_AUDIO_NOT_RENDERED, "The audio stream could not be rendered; the rest was."},
    {VFW_E_RPZA, "The stream uses a compression format that cannot be played."},
    {VFW_S_RPZA, "The video uses a compression format that cannot be played; the audio will play."},
    {VFW_E_PROCESSOR_NOT_SUITABLE, "The processor is not suitable for decoding this stream."},
    {VFW_E_UNSUPPORTED_AUDIO, "The audio format is not supported."},
    {VFW_E_UNSUPPORTED_VIDEO, "The video format is not supported."},
    {VFW_E_MPEG_NOT_CONSTRAINED, "The MPEG stream is not a constrained stream and cannot be played."},
    {VFW_E_NOT_IN_GRAPH, "The object must be in a filter graph for the operation."},
    {VFW_S_ESTIMATED, "The value returned is an estimate."},
    {VFW_E_NO_TIME_FORMAT, "The object does not support any time format."},
    {VFW_E_READ_ONLY, "The object is read-only."},
    {VFW_S_RESERVED, "A reserved success code was returned."},
    {VFW_E_BUFFER_UNDERFLOW, "The buffer holds too little data."},
    {VFW_E_UNSUPPORTED_STREAM, "The stream is not supported."},
    {VFW_E_NO_TRANSPORT, "The pins have no transport in common."},
    {VFW_S_STREAM_OFF, "The stream has been turned off."},
    {VFW_S_CANT_CUE, "The graph could not be cued ready for playback."},
    {VFW_E_BAD_VIDEOCD, "The video disc is damaged or not a valid video disc."},
    {VFW_S_NO_STOP_TIME, "The sample has a start time but no stop time."},
    {VFW_E_OUT_OF_VIDEO_MEMORY, "There is not enough video memory for the operation."},
    {VFW_E_VP_NEGOTIATION_FAILED, "The video port connection could not be negotiated."},
    {VFW_E_DDRAW_CAPS_NOT_SUITABLE, "The display hardware lacks the capabilities the operation needs."},
    {VFW_E_NO_VP_HARDWARE, "No video port hardware is available."},
    {VFW_E_NO_CAPTURE_HARDWARE, "No capture hardware is available."},
    {VFW_E_TIME_EXPIRED, "The time has expired."},
    {VFW_E_BAD_KEY, "The registry key is missing or corrupt."},
    {VFW_E_CODECAPI_LINEAR_RANGE, "The codec property takes a linear range, not a list of values."},
    {VFW_E_CODECAPI_ENUMERATED, "The codec property takes a list of values, not a linear range."},
    {VFW_E_CODECAPI_NO_DEFAULT, "The codec property has no default value."},
    {VFW_E_CODECAPI_NO_CURRENT_VALUE, "The codec property has no current value."},
};

// Returns a pointer to a string literal, which stays valid for the whole run, or null when the
// code has no row. The caller neither frees nor changes it.
const char* findText(HRESULT hr) {
  // A linear scan that needs no sorted table, so rows can follow the order of the header. If a
  // code had two rows, the first would win.
  auto it = std::find_if(std::begin(kTexts), std::end(kTexts), [hr](const ErrorText& e) { return e.code == hr; });
  return it == std::end(kTexts) ? nullptr : it->text;
}

// The known sentence, or the generic one formatted into `generic`.
const char* textFor(HRESULT hr, char* generic, std::size_t genericSize) {
  // A known code returns here and leaves `generic` unwritten, so callers must use the returned
  // pointer and not read their own buffer.
  if (const char* known = findText(hr)) return known;
  // The cast gives %X the unsigned argument it requires, as HRESULT is signed. The width of eight
  // keeps leading zeros: if 0x00000005 has no row, the text is "Unknown error 0x00000005."
  std::snprintf(generic, genericSize, "Unknown error 0x%08X.", static_cast<unsigned>(hr));
  return generic;
}

// Writes at most maxLength characters, the terminator among them, and returns how many precede it.
// A result of maxLength - 1 can mean either an exact fit or a shortened text, so a caller who must
// have the full sentence should offer a larger buffer.
template <class Char>
DWORD copyText(HRESULT hr, Char* buffer, DWORD maxLength) {
  // The zero test also protects the subtraction below: maxLength is unsigned, so 0 - 1 would wrap
  // to 4294967295 and the whole sentence would be written into a buffer with no room. In both
  // cases nothing is written, not even a terminator.
  if (buffer == nullptr || maxLength == 0) return 0;
  // The generic sentence has 16 characters up to and including "0x", then 8 digits and a full
  // stop, making 25, or 26 with the terminator. Check this sum again when the wording changes,
  // because snprintf would cut a longer text without any sign here.
  char generic[32];
  // The result may point into `generic`, so it must not outlive this call; that is why the text is
  // copied out and the pointer is not returned.
  const char* text = textFor(hr, generic, sizeof(generic));
  // One place is held back for the terminator. The S_OK sentence has 37 characters: with maxLength
  // 10 the length is min(37, 9) = 9 and the buffer receives "The opera", while maxLength 38 or
  // more takes it whole. With maxLength 1 the length is 0, leaving an empty string.
  const DWORD length = static_cast<DWORD>(std::min<std::size_t>(std::strlen(text), maxLength - 1));
  // Going through unsigned char keeps the value of each byte between 0 and 255 before it is
  // widened; where char is signed, a direct cast would turn a byte above 0x7F into a negative
  // value.
  for (DWORD i = 0; i < length; ++i) buffer[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
  // Always within the buffer, since length is at most maxLength - 1. The rest of the buffer is
  // left as it was.
  buffer[length] = Char{};
  return length;
}

}  // namespace

// Here a character is one byte, so sizeof of a char array is the right maxLength. A return of 0
// covers a null buffer, a zero size and a buffer with room for the terminator alone.
DWORD AMGetErrorTextA(HRESULT hr, char* buffer, DWORD maxLength) { return copyText(hr, buffer, maxLength); }

// maxLength counts characters, not bytes. A wchar_t array of 64 must pass 64; with a four-byte
// wchar_t its sizeof is 256, which would permit writing up to 256 characters, far beyond its end.
DWORD AMGetErrorTextW(HRESULT hr, wchar_t* buffer, DWORD maxLength) { return copyText(hr, buffer, maxLength); }
