// The texts the user must see, written out here as the tests expect them (not taken from the
// module's own list, so that a changed text in the module shows as a failing test), and the
// message boxes they make. Shared by the in-process suites, the fuzz targets and the Wine test.
#pragma once

#include <ostream>
#include <string>

namespace testing_support {

// Message box styles, with the window system's values.
inline constexpr unsigned kExclamation = 0x30;
inline constexpr unsigned kHand = 0x10;
inline constexpr unsigned kYesNoQuestion = 0x24;

inline constexpr char kNotFoundText[] = "Could not find named file in Library/Catalog";
inline constexpr char kNotFoundCaption[] = "Warning";
inline constexpr char kUnknownFormatText[] =
    "Unknown Format,Please contact technical support.Please include the name of the library "
    "file,the name of the file you were attempting to extract and which forum you obtained it "
    "from.";
inline constexpr char kUnknownFormatCaption[] = "Library Format Unknown";
inline constexpr char kQuestionCaption[] = "Question";
inline constexpr char kOpenErrorCaption[] = "File Error";

// The title-guess question for a guessed title (its carriage return, if any, included).
inline std::string QuestionText(const std::string& title) {
  return "Possible Title Found: \r********\r" + title +
         "\r********\rThis seems to be either a Catalog with only Title information \rOR the file "
         "name has been mentioned in a related abstract \rand requires further searching."
         "\rContinue Searching Catalog ?";
}

// The message for a catalogue that cannot be opened.
inline std::string OpenErrorText(const std::string& path) {
  return "Error opening library/catalogue file: " + path + ".";
}

// One message box as the window system was asked to show it.
struct ShownMessage {
  std::string text;
  std::string caption;
  unsigned style = 0;
  bool operator==(const ShownMessage&) const = default;
};

inline void PrintTo(const ShownMessage& m, std::ostream* os) {
  *os << "{\"" << m.caption << "\", \"" << m.text << "\", 0x" << std::hex << m.style << "}";
}

inline ShownMessage NotFoundMessage() {
  return {kNotFoundText, kNotFoundCaption, kExclamation};
}
inline ShownMessage UnknownFormatMessage() {
  return {kUnknownFormatText, kUnknownFormatCaption, kExclamation};
}
inline ShownMessage QuestionMessage(const std::string& title) {
  return {QuestionText(title), kQuestionCaption, kYesNoQuestion};
}
inline ShownMessage OpenErrorMessage(const std::string& path) {
  return {OpenErrorText(path), kOpenErrorCaption, kHand};
}

}  // namespace testing_support
