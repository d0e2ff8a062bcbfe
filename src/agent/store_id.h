// The website data store identifier of a profile or instance folder: the file "webkit-store-id", read when
// it holds 32 hexadecimal digits and made anew otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::agent {

using StoreId = std::array<uint8_t, 16>;

inline constexpr std::string_view kStoreIdFileName = "webkit-store-id";

// The 16 bytes of a stored identifier: white space at both ends trimmed, every '-' dropped, then exactly
// 32 hexadecimal digits of either case. None for anything else.
std::optional<StoreId> parse_store_id(std::string_view text);

// The canonical UUID text of `id`: upper-case digits in the groups 8-4-4-4-12, no line end.
std::string store_id_text(const StoreId& id);

// Reads "webkit-store-id" in `folder`, or makes a new random (version 4) identifier and writes it there,
// replacing whatever the file held. The folder and its parents are created private (0700): the store it
// names holds the instance's cookies. None when the entropy source, the folder or the write fails.
std::optional<StoreId> webkit_store_id(const std::filesystem::path& folder);

}  // namespace quorvel::agent
