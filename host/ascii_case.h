// The one case rule of the catalogue search: the letters a to z are the letters A to Z, every
// other byte is only itself. The scan upper-cases the name and each line piece with it, the byte
// search compares with it, the many-names matcher builds its byte classes with it, and on POSIX
// the system's file-name compare (which checks the name line of an entry) folds with it. The fast
// search passes over lines the line-by-line test would turn down only while all of them agree,
// so there is this one definition. Plain code, no system header: anything may include it.
#pragma once

namespace ascii {

// The bit that tells 'a' from 'A' (and any letter of a to z from its capital).
inline constexpr unsigned char kCaseBit = 0x20;

constexpr bool IsUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}

constexpr bool IsLower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}

constexpr unsigned char Upper(unsigned char c) {
  return IsLower(c) ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

constexpr char Upper(char c) {
  return static_cast<char>(Upper(static_cast<unsigned char>(c)));
}

// The other way, for texts of our own such as option values.
constexpr char Lower(char c) {
  return IsUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Upper-cases the letters a to z of the zero-terminated `text` in place.
inline void UpperInPlace(char* text) {
  for (; *text != '\0'; ++text) {
    *text = Upper(*text);
  }
}

}  // namespace ascii
