#include "attachment.hpp"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "text.hpp"

namespace vesk {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 23> MIME_TABLE = {{
    {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},       {"bmp", "image/bmp"},         {"webp", "image/webp"},
    {"heic", "image/heic"},     {"pdf", "application/pdf"},   {"json", "application/json"},
    {"txt", "text/plain"},      {"log", "text/plain"},        {"md", "text/markdown"},
    {"markdown", "text/markdown"}, {"csv", "text/csv"},       {"htm", "text/html"},
    {"html", "text/html"},      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},       {"m4a", "audio/mp4"},         {"mp4", "video/mp4"},
    {"mov", "video/quicktime"}, {"webm", "video/webm"},
}};

}  // namespace

std::string detect_mime_for_attach(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        std::string_view ext = std::string_view(name).substr(dot + 1);
        if (!ext.empty() && text::is_valid_utf8(ext)) {
            std::string lower = text::to_lower_ascii(ext);
            for (const auto& [e, mime] : MIME_TABLE)
                if (e == lower) return std::string(mime);
        }
    }
    return "application/octet-stream";
}

std::string base64_encode(std::string_view bytes) {
    // EVP_EncodeBlock writes no line breaks (and a NUL we drop); it takes an
    // int length, so large files go in blocks of whole 3-byte groups.
    constexpr size_t BLOCK = 3 * (1u << 20);
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3) + 1);
    std::string buf(4 * (BLOCK / 3) + 1, '\0');
    for (size_t at = 0; at < bytes.size(); at += BLOCK) {
        auto piece = bytes.substr(at, BLOCK);
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

uint64_t base64_decoded_size(std::string_view b64) {
    if (b64.empty()) return 0;
    uint64_t padding = 0;
    for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) ++padding;
    uint64_t full = (b64.size() / 4) * 3;
    return full >= padding ? full - padding : 0;
}

}  // namespace vesk
