#include "cli/tui/form.hpp"

#include "platform/term/keys.hpp"
#include "text.hpp"

namespace vesk::cli::tui {

FormField FormField::with_default(std::string label, std::string key, bool required, std::string value) {
    return {std::move(label), std::move(key), std::move(value), required};
}

FormWizard FormWizard::with_context(FormKind kind, std::string title, std::vector<FormField> fields,
                                    std::optional<Json> context) {
    return {std::move(title), std::move(fields), 0, kind, std::move(context)};
}

void FormWizard::next() {
    if (complete()) return;
    const auto& f = fields[index];
    if (f.required && text::trim(f.value).empty()) return;
    ++index;
}

void FormWizard::push_char(char32_t c) {
    if (!complete()) fields[index].value += platform::term::to_utf8(c);
}

void FormWizard::pop_char() {
    if (!complete()) text::pop_last_char(fields[index].value);
}

std::vector<std::pair<std::string, std::string>> FormWizard::values() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fields) {
        auto v = text::trim(f.value);
        if (!v.empty()) out.emplace_back(f.key, std::string(v));
    }
    return out;
}

}  // namespace vesk::cli::tui
