// attachment.hpp — a file queued for the next chat message, sent inside the
// chat request's "attachments" array, and the helpers that make one: the MIME
// type from the file name and the Base64 text of its bytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "record.hpp"

namespace vesk {

struct Attachment {
    std::string mime_type;
    std::string data;  // the file's content in Base64

    bool operator==(const Attachment&) const = default;
};

inline auto record_fields(rec::Tag<Attachment>) {
    return std::tuple{rec::field("mime_type", &Attachment::mime_type), rec::field("data", &Attachment::data)};
}

// What attaching a file reports back.
struct AttachmentStatus {
    std::string path;  // invalid UTF-8 replaced
    std::string mime_type;
    uint64_t size = 0;     // bytes read
    uint64_t pending = 0;  // queue length after adding it
};

// The most a queued file may hold: the server takes no larger attachment.
inline constexpr uint64_t MAX_ATTACHMENT_BYTES = 20ull << 20;

// Why a file could not be read: the system's text ("No such file or
// directory"), or that it is no regular file or too large.
struct FileReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct FileTooLarge : FileReadError {
    FileTooLarge(uint64_t size, uint64_t limit);
    uint64_t size;  // bytes, as far as known
};

// The first bytes of a regular file and the size it reported when opened.
struct FileHead {
    std::string bytes;
    uint64_t size = 0;
};
// Reads at most `max_bytes` of `path`. A directory, FIFO, socket or device is
// refused before anything is read (and opening never waits for a FIFO's
// writer). With `refuse_larger`, a file above `max_bytes` is refused with
// FileTooLarge: by its size before reading, or when it grew past the limit
// while being read. Throws FileReadError.
FileHead read_file_head(const std::filesystem::path& path, uint64_t max_bytes, bool refuse_larger = false);

// By the file name's last extension, case-insensitively; anything unknown is
// "application/octet-stream" (a dot-file has no extension).
std::string detect_mime_for_attach(const std::filesystem::path& path);

// Standard alphabet, padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// The byte count a padded Base64 text decodes to.
uint64_t base64_decoded_size(std::string_view b64);

}  // namespace vesk
