/*
 * Puts the library's number text back into '.' form, and reads float text with strtof_l under a
 * "C" locale created once.
 */
#include "common/json_numbers.h"

#include <cstdlib>
#include <locale.h>

namespace gk {
namespace {

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string json_number_text(std::string_view library_text) {
  std::string out(library_text);
  for (char& c : out) {
    // Any byte other than a digit, a sign or an exponent mark is taken as the decimal point, so
    // "1,5" becomes "1.5".
    const bool keep = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!keep) c = '.';
  }
  return out;
}

float nearest_float(const std::string& number_text) {
  return strtof_l(number_text.c_str(), nullptr, c_locale());
}

}  // namespace gk
