#pragma once

#include <string_view>

namespace kiv::assets {

// The translation table (translations.tsv), as compiled into the program.
std::string_view translationsTsv();

}  // namespace kiv::assets
