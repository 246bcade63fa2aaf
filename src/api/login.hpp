// api/login.hpp — the answer of the session-token exchange at /auth/login.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "record.hpp"

namespace vesk::api {

// Every member may be missing: a refused exchange carries no token but says
// why (role, terms, error) and where to sign up.
struct LoginResponse {
    std::optional<std::string> token;  // the session token
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> user_role;  // "pending" and "blocked" are acted upon
    std::optional<bool> terms_accepted;
    std::optional<std::string> app_url;  // where to sign up or accept the terms
    std::optional<std::string> error;
};
inline auto record_fields(rec::Tag<LoginResponse>) {
    using R = LoginResponse;
    return std::tuple{rec::field("token", &R::token),         rec::field("name", &R::name),
                      rec::field("email", &R::email),         rec::field("user_role", &R::user_role),
                      rec::field("terms_accepted", &R::terms_accepted), rec::field("app_url", &R::app_url),
                      rec::field("error", &R::error)};
}
inline std::string_view record_name(rec::Tag<LoginResponse>) { return "struct LoginResponse"; }

}  // namespace vesk::api
