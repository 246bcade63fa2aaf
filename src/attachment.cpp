/*
 * Reads a file's bytes under a size limit, picks a MIME type from its name, and converts the bytes
 * to Base64 text. The reader opens first and then checks the open descriptor, so file type and
 * size are settled before any content is read. Failures in reading are thrown as FileReadError or
 * its subclass FileTooLarge, while the MIME and Base64 helpers work on their arguments alone and
 * report no errors.
 */
#include "attachment.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "text.hpp"

namespace vesk {

namespace {

// Extensions must be in lower case, because the lookup lowers the file's extension and then
// compares exactly. The array size is written out, so adding a row means raising it too.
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

std::string system_text(int err) { return std::generic_category().message(err); }

// What a file that is not a regular one is, for the refusal.
std::string_view kind_of(mode_t mode) {
    // Directories are turned away by read_file_head before it calls this, with the system's own
    // text.
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Closes the descriptor on every way out of read_file_head, exceptions included. A copy would
// close it twice, so keep one guard for each descriptor.
struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

}  // namespace

// The shift turns bytes into whole MiB: 20971520 gives 20. Other limits round down, which is why
// the exact byte count stands beside it.
FileTooLarge::FileTooLarge(uint64_t size, uint64_t limit)
    : FileReadError(fmt::format("the file is {} bytes, over the server's limit of {} MiB ({} bytes) per attachment",
                                size, limit >> 20, limit)),
      size(size) {}

FileHead read_file_head(const std::filesystem::path& path, uint64_t max_bytes, bool refuse_larger) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; it is
    // refused right after, and a regular file ignores the flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw FileReadError(system_text(errno));
    Fd guard{fd};
    struct stat st {};
    // Asks the descriptor, not the path, so the file checked is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(fd, &st) != 0) throw FileReadError(system_text(errno));
    if (S_ISDIR(st.st_mode)) throw FileReadError(system_text(EISDIR));
    if (!S_ISREG(st.st_mode)) throw FileReadError(fmt::format("not a regular file ({})", kind_of(st.st_mode)));
    FileHead head{{}, static_cast<uint64_t>(st.st_size)};
    if (refuse_larger && head.size > max_bytes) throw FileTooLarge(head.size, max_bytes);
    // One byte past the limit tells a file that grew since fstat.
    uint64_t want = refuse_larger ? max_bytes + 1 : max_bytes;
    // The reported size only caps the reservation, so a small file doesn't reserve the whole
    // limit. The loop below still reads on if there is more.
    head.bytes.reserve(static_cast<size_t>(std::min<uint64_t>(want, head.size)));
    char buf[65536];
    // A read may return fewer bytes than asked for, so only a zero return or reaching `want` ends
    // the loop.
    while (head.bytes.size() < want) {
        size_t room = static_cast<size_t>(std::min<uint64_t>(sizeof buf, want - head.bytes.size()));
        ssize_t n = ::read(fd, buf, room);
        if (n < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) continue;
            throw FileReadError(system_text(errno));
        }
        if (n == 0) break;
        head.bytes.append(buf, static_cast<size_t>(n));
    }
    // With a limit of 10, `want` is 11: a file of 10 bytes passes, while one that grew yields 11
    // and is refused. The size reported is then the bytes read, not the file's full length.
    if (refuse_larger && head.bytes.size() > max_bytes) throw FileTooLarge(head.bytes.size(), max_bytes);
    return head;
}

std::string detect_mime_for_attach(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // "a.tar.gz" gives "gz", and ".profile" has its only dot at 0 and so no extension. A name
    // ending in a dot leaves an empty one, which is skipped below.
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
    // A full block of 3145728 bytes becomes 4194304 characters, and the extra byte holds the NUL
    // that EVP_EncodeBlock writes.
    std::string buf(4 * (BLOCK / 3) + 1, '\0');
    for (size_t at = 0; at < bytes.size(); at += BLOCK) {
        auto piece = bytes.substr(at, BLOCK);
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        // `n` leaves out the NUL. Only the last piece can carry padding, since the others are
        // multiples of 3, so the joined text is one valid Base64 string.
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

// Works from the length and the trailing '=' signs without checking the characters: "TQ==" gives 3
// - 2 = 1.
uint64_t base64_decoded_size(std::string_view b64) {
    if (b64.empty()) return 0;
    uint64_t padding = 0;
    for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) ++padding;
    uint64_t full = (b64.size() / 4) * 3;
    // The subtraction is unsigned, so text such as "==" (full 0, padding 2) must give 0 rather
    // than wrap round.
    return full >= padding ? full - padding : 0;
}

}  // namespace vesk
