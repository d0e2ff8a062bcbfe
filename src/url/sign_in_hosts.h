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

}  // namespace quorvel::url
