// The sign-in host list: account sign-in hosts of large identity providers (url::kSignInHosts) and the
// tenant domains of workforce identity services. Every feature that reads, keeps, shares or scripts page
// content stays away from these pages. Pure functions, callable from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "url/sign_in_hosts.h"

namespace quorvel::chrome {

// Okta production and preview tenants, Auth0 tenants: each with its leading dot.
inline constexpr const auto& kSignInSuffixes = url::kIdentityTenantSuffixes;

// Every trailing '.' dropped and ASCII lower-cased, then an exact listed name, or a name ending with a
// suffix with at least one character before it. Nothing else is normalised.
bool is_sensitive_host(std::string_view host);

// An http or https URL whose host, as the URL parser writes it, is sensitive.
bool is_sensitive_url(std::string_view address);

// A sensitive host by suffix only: a tenant of an identity service, whose sign-in page anyone who
// registers a tenant writes. Such a page is judged like any sign-in page, on this computer alone (nothing
// of it goes to a model, a remote engine or the profile); the services' own listed hosts are not judged.
bool is_identity_tenant_host(std::string_view host);
bool is_identity_tenant_url(std::string_view address);

// The page scripts' placeholder, and the object that replaces it: {"hosts":[...],"suffixes":[...]}.
inline constexpr std::string_view kSensitivePlaceholder = "/*@SENSITIVE@*/[]";
std::string sensitive_hosts_json();
std::string fill_sensitive_placeholder(std::string_view script);

}  // namespace quorvel::chrome
