#include "api/login.hpp"

#include <fmt/format.h>

#include "api/client.hpp"
#include "error.hpp"
#include "platform/http.hpp"

namespace vesk::api {

namespace http = platform::http;

LoginResponse VeskClient::login(std::string_view identity_token) const {
    // Sent without the bearer header: a stale session token has no place in
    // the exchange that replaces it. Nothing here is logged.
    auto resp = send(http_.post(url("/auth/login")).json(Json{{"access_token", identity_token}}), "login");

    const int status = resp.status();
    if (status == 200 || status == 403) {
        LoginResponse answer;
        try {
            answer = rec::parse<LoginResponse>(resp.text());
        } catch (const std::exception& e) {  // BodyError or JsonError
            throw VeskError::agent(fmt::format("login response parse error: {}", e.what()));
        }
        if (answer.token) set_token(*answer.token);
        return answer;
    }
    if (status == 401) throw VeskError::unauthorized();

    std::string body;
    try {
        body = resp.text();
    } catch (const http::BodyError&) {
    }
    throw VeskError::agent(status_message(status, body));
}

}  // namespace vesk::api
