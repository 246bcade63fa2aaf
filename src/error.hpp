// error.hpp — the one failure type of client and tool code, and the sorting of
// any error text into user-facing classes with a label and a hint.
#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class VeskError : public std::exception {
public:
    enum class Kind {
        ToolNotFound,
        ToolFailed,
        Config,
        NoChat,
        Serialization,
        Agent,
        Unauthorized,
        NotFound,
        ServiceUnavailable,
    };

    static VeskError tool_not_found(std::string text) { return {Kind::ToolNotFound, std::move(text)}; }
    static VeskError tool_failed(std::string text) { return {Kind::ToolFailed, std::move(text)}; }
    static VeskError config(std::string text) { return {Kind::Config, std::move(text)}; }
    static VeskError no_chat() { return {Kind::NoChat, {}}; }
    // `text` is the JSON reader's own description of what went wrong.
    static VeskError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
    static VeskError agent(std::string text) { return {Kind::Agent, std::move(text)}; }
    static VeskError unauthorized() { return {Kind::Unauthorized, {}}; }
    // `explanation`: what the server said, shown instead of "not found" when given.
    static VeskError not_found(std::string explanation = {}) { return {Kind::NotFound, std::move(explanation)}; }
    static VeskError service_unavailable() { return {Kind::ServiceUnavailable, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The carried text; empty for the kinds without data (and a not-found
    // the server did not explain).
    const std::string& text() const noexcept { return text_; }
    // The display text, e.g. "agent error: boom".
    const char* what() const noexcept override { return display_.c_str(); }
    // The debug form, e.g. `ToolFailed("boom")` or `NoChat`.
    std::string debug_string() const;

    bool operator==(const VeskError& o) const noexcept { return kind_ == o.kind_ && text_ == o.text_; }

private:
    VeskError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string display_;
};

enum class ErrorClass {
    Auth = 0,
    RateLimited = 1,
    Timeout = 2,
    CircuitOpen = 3,
    Network = 4,
    Invalid = 5,
    Server = 6,
    Cancelled = 7,
    Other = 8,
};

std::string_view label(ErrorClass c);
std::optional<std::string_view> hint(ErrorClass c);  // none for Cancelled
ErrorClass classify_error(std::string_view text);

// Quotes and escapes a text the way debug forms show it: "a\"b".
std::string debug_quote(std::string_view text);

}  // namespace vesk
