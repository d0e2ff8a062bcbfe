// The account sign-in and account-management hosts of large identity providers, in one place for every
// area that must stay away from sign-in pages. Exact names only: each area adds the domain suffixes of
// its own rule.
#pragma once

#include <array>
#include <string_view>

namespace quorvel::url {

// Lower-case ASCII, no trailing dot.
inline constexpr std::array<std::string_view, 12> kSignInHosts = {
    "accounts.google.com",       "myaccount.google.com", "accounts.youtube.com",                       // Google
    "login.microsoftonline.com", "login.live.com",       "account.live.com",     "account.microsoft.com",  // Microsoft
    "appleid.apple.com",         "idmsa.apple.com",      "account.apple.com",                          // Apple
    "login.yahoo.com",                                                                                 // Yahoo
    "auth.openai.com",                                                                                 // OpenAI
};

// The tenant domains of workforce identity services (Okta production, preview and EU-cell tenants, Auth0 tenants),
// each with its leading dot: a host under one (not a listed host) is a tenant, whose sign-in page anyone who
// registers a tenant writes.
inline constexpr std::array<std::string_view, 4> kIdentityTenantSuffixes = {".okta.com", ".oktapreview.com",
                                                                         ".okta-emea.com", ".auth0.com"};

// `host`: lower-case ASCII, no trailing dot.
constexpr bool is_identity_tenant_host(std::string_view host) {
  for (std::string_view listed : kSignInHosts)
    if (host == listed) return false;
  for (std::string_view suffix : kIdentityTenantSuffixes)
    if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
  return false;
}

}  // namespace quorvel::url
