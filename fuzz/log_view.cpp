// The client's log file read back by /log (whatever another version, a crash
// mid-line or a hand edit left in it): the selection of lines keeps its
// counts, and every line, header and footer shown is safe to print. What the
// writer keeps of any tag and message is safe to `cat`.
#include "cli/layout.hpp"
#include "cli/log_view.hpp"
#include "fuzz_check.hpp"
#include "log.hpp"

namespace vesk::fuzz {

namespace lv = cli::log_view;

// The first byte is the length of the /log argument that follows; the rest
// is the file.
void log_view(std::string_view data) {
    Input in(data);
    auto arg = in.take(in.byte() % 48);
    auto file = in.rest();

    auto args = lv::parse_log_args(arg);
    auto sel = lv::select_lines(file, args);
    check(sel.lines.size() <= sel.total, "more lines shown than matched", data);
    if (args.count) check(sel.lines.size() <= *args.count, "more lines shown than asked for", data);
    for (auto l : sel.lines) {
        check(l.data() >= file.data() && l.data() + l.size() <= file.data() + file.size(), "a line outside the file",
              data);
        check_terminal_safe(cli::layout::colorize_log_line(l), l);
    }
    check_terminal_safe(lv::header_text(args, sel.total, arg), data);
    check_terminal_safe(lv::footer_text(0, 1, 0, sel.lines.size(), sel.lines.size()), data);
    // What the writer keeps of the argument as an entry's tag and of the file
    // as its message.
    auto tag = log::clean_tag(arg);
    check_log_safe(tag, data);
    check(tag.find_first_of("\n\t") == std::string::npos, "a log tag spans more than one field", data);
    check_log_safe(log::clean_message(file), data);
}

}  // namespace vesk::fuzz
