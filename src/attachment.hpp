// attachment.hpp — a file queued for the next chat message, sent inside the
// chat request's "attachments" array, and the helpers that make one: the MIME
// type from the file name and the Base64 text of its bytes.
#pragma once
#include <cstdint>
#include <filesystem>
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

// By the file name's last extension, case-insensitively; anything unknown is
// "application/octet-stream" (a dot-file has no extension).
std::string detect_mime_for_attach(const std::filesystem::path& path);

// Standard alphabet, padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// The byte count a padded Base64 text decodes to.
uint64_t base64_decoded_size(std::string_view b64);

}  // namespace vesk
