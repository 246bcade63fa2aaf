// Model providers with their key status, and the models of one provider.
#include <fmt/format.h>

#include "api/client.hpp"

namespace vesk::api {

std::vector<ProviderInfo> VeskClient::list_providers() const {
    return call_json<ProvidersResponse>(auth_get("/providers"), "list providers").providers;
}

ModelsResponse VeskClient::list_models(std::string_view provider) const {
    return call_json<ModelsResponse>(auth_get(fmt::format("/models?provider={}", encode(provider))), "list models");
}

}  // namespace vesk::api
