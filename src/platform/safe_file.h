// File operations that hold up against other local users and against
// faults: a planted symlink or FIFO, a device at a mailbox path, a kill or a
// full disk in the middle of a write. Errors come back as texts (strerror),
// never as exceptions; nothing here blocks on a FIFO or follows a symlink it
// created no trust in.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The writing functions below begin their error text with the stage that
// failed: kOpenStage (the file or its temporary could not be made) or
// kWriteStage (writing, flushing or renaming failed), then strerror's text.
extern const char* const kOpenStage;
extern const char* const kWriteStage;

// Creates `path` holding exactly `content`, only when nothing is at `path`.
// The bytes go first to a fresh temporary (mkstemp: O_CREAT|O_EXCL, random
// name, never through an existing link) in the same directory, are flushed
// to disk and are then hard-linked into place, so a reader sees a whole file
// or none. The temporary is always removed. The new file gets the usual
// permissions (0666 less the umask).
bool CreateFileExclusive(const std::string& path, std::string_view content, std::string& err);

// Replaces `path` by a file holding exactly `content` in one step: written
// to a temporary beside it, flushed, renamed over the old one. Any
// interruption leaves either the old or the new file whole. The old file's
// permission bits are kept. Anything but a regular file at `path` (a
// symlink too) is refused.
bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::string& err);

// Appends `content` to `path` (created when missing, never through a
// symlink; a link, FIFO or device there is refused). A write that fails
// part way (a full disk, a file-size limit) is cut back, so the file holds
// its old content and nothing of this write.
bool AppendToFile(const std::string& path, std::string_view content, std::string& err);

// Removes the temporaries that writes of `path` left beside it when the
// program was killed in the middle (regular files named as WriteTemporary
// names them). Only for a path that one thread of one program writes: a
// temporary of a write still going on would go too. The number removed.
int RemoveStaleTemporaries(const std::string& path);

// The size of the regular file at `path`; -1 when there is none or it is
// something else.
long long RegularFileSize(const std::string& path);

// The last `maxBytes` bytes of the regular file at `path` (all of a smaller
// file). False when it cannot be read; a missing file gives true and "".
bool ReadFileTail(const std::string& path, size_t maxBytes, std::string& out, std::string& err);

enum class FileTake { ok, missing, notRegular, tooBig, error };

// Reads the whole regular file at `path` into `data`, never following a
// symlink and never blocking (O_NOFOLLOW|O_NONBLOCK): a FIFO, a device, a
// directory or a symlink is refused as notRegular, a file above `maxBytes`
// as tooBig (its size in `size`), both without reading it.
FileTake ReadRegularFile(const std::string& path, size_t maxBytes, std::string& data, long long& size,
                         std::string& err);
