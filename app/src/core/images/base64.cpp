/*
 * Converts between bytes and standard-alphabet Base64 text. Encoding turns each three input bytes
 * into four six-bit alphabet characters and pads a short tail with "=". Decoding first scans every
 * character, then checks the length and padding arithmetic, and only then rebuilds the bytes from
 * a bit accumulator, so a rejected input yields no partial output.
 */
#include "images/base64.h"

#include <array>

namespace gk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the reverse lookup at compile time. Every byte maps to -1 except the 64 alphabet
// characters, which map to their index, so "=" and white space also read as invalid.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kValues = make_table();

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

}  // namespace

void base64_encode_append(std::string& out, std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 input bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

Expected<std::string> base64_decode(std::string_view text) {
  using E = Expected<std::string>;
  // Characters are checked first so that the first fault in reading order is
  // the one described.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    // The offset reported is the first "=" of the run, so "QQ=A" fails at offset 2.
    if (padding > 0) return E::failure("padding before the end" + at(i - padding));
    if (kValues[c] < 0) return E::failure("invalid character" + at(i));
  }
  const std::size_t data_len = text.size() - padding;
  if (data_len % 4 == 1) return E::failure("invalid length");
  // The padding a data length needs: remainders 0, 2 and 3 need 0, 2 and 1 "=" respectively.
  const std::size_t needed = (4 - data_len % 4) % 4;
  if (padding < needed) return E::failure("missing padding");
  if (padding > needed) return E::failure("excessive padding" + at(data_len + needed));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Example: "QQ==" leaves 4 spare bits, all zero, and yields "A"; "QR==" leaves the low bit set
  // and fails here.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return E::failure("non-zero trailing bits" + at(data_len - 1));
  }
  return out;
}

}  // namespace gk
