// The release host's version.txt, read against the running version: only a
// newer version that looks like one is announced, and the banner that
// announces it is safe to print.
#include "fuzz_check.hpp"
#include "version_check.hpp"

namespace vesk::fuzz {

// The first byte is the length of the running version that follows; the
// rest is the published text.
void version_txt(std::string_view data) {
    Input in(data);
    auto current = in.take(in.byte() % 40);
    auto published = in.rest();

    namespace vc = version_check;
    check(!vc::is_newer(current, current), "a version is newer than itself", data);
    check(!(vc::is_newer(published, current) && vc::is_newer(current, published)),
          "two versions are each newer than the other", data);
    auto newer = vc::newer_release(published, current);
    if (!newer) return;
    check(vc::looks_like_version(*newer), "announced a text that is no version", data);
    check(vc::is_newer(*newer, current), "announced a version that is not newer", data);
    if (!vc::looks_like_version(current)) return;  // the running version is ours, never such a text
    check_terminal_safe(vc::banner_text({std::string(current), *newer}, "https://releases.example.invalid"), data);
}

}  // namespace vesk::fuzz
