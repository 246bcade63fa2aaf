// attachment.hpp — a file queued for the next chat message, sent inside the
// chat request's "attachments" array.
#pragma once
#include <string>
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

}  // namespace vesk
