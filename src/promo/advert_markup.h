#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rs {

// Deepest nesting of the markup an advert's title or text keeps.
inline constexpr int kAdvertMarkupDepth = 8;
// Longest advert page the panel is given; a record that would make a longer
// one is shown as the built-in advert.
inline constexpr size_t kAdvertPageLimitBytes = 64 * 1024;

// The markup an advert needs and nothing else: b, i, u, em, strong, br, p,
// a (its href), font (face, size, color), span, and img of the advert's own
// image file. Every other element, comment or declaration is dropped with its
// tags while its text stays; tags nested deeper than kAdvertMarkupDepth are
// dropped too, and every element kept is closed. A lone "<" or ">" of the
// text becomes an entity.
std::string AdvertMarkup(std::string_view html, std::string_view imageFileName);

}  // namespace rs
