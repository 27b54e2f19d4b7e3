#pragma once

// The small text helpers of all programs, each with one meaning. Only ASCII letters have a case here: names of
// keys, sections, files and SQL words compare that way, and UTF-8 text passes through unchanged.

#include <string>
#include <string_view>

namespace Kelvara {

inline char LowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

// Text with its ASCII letters in lower case.
inline std::string LowerAsciiText(std::string_view Text) {
    std::string Lower(Text);
    for (char& C : Lower)
        C = LowerAscii(C);
    return Lower;
}

// Equality of two texts with ASCII letters compared without regard to case.
inline bool SameText(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (LowerAscii(A[I]) != LowerAscii(B[I]))
            return false;
    return true;
}

// Text without the blanks and tabs at either end.
inline std::string_view TrimBlanks(std::string_view Text) {
    const auto First = Text.find_first_not_of(" \t");
    if (First == std::string_view::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

// Text without the blanks, tabs and line ends at either end.
inline std::string_view TrimSpace(std::string_view Text) {
    const auto First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string_view::npos)
        return {};
    return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

// Text that must stay on one line: each CR and LF becomes a blank, everything else stays.
inline std::string OneLine(std::string_view Text) {
    std::string Line(Text);
    for (char& C : Line)
        if (C == '\r' || C == '\n')
            C = ' ';
    return Line;
}

// Text for one line of a file that something else interprets (a unit file, a script comment): every control
// character becomes a blank, and the blanks at either end go.
inline std::string PlainLine(std::string_view Text) {
    std::string Line(Text);
    for (char& C : Line) {
        const auto U = static_cast<unsigned char>(C);
        if (U < 32 || U == 127)
            C = ' ';
    }
    const auto First = Line.find_first_not_of(' ');
    if (First == std::string::npos)
        return {};
    return Line.substr(First, Line.find_last_not_of(' ') - First + 1);
}

} // namespace Kelvara
