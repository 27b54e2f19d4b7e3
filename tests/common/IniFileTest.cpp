/*
 * Tests TIniFile, which parses INI text held in a string and can write it back out. Reads find a
 * key by section and name, ignoring the case of ASCII letters, and return the value trimmed and
 * cut to 2047 bytes. Writes edit the parsed lines in place, so Text() keeps comments, blank lines
 * and other sections, with line ends turned into LF. ParseIniInteger decides which texts count as
 * integers.
 */
#include "IniFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kelvara;

TEST(IniFile, NamesMatchWithoutCaseAndValuesAreTrimmed) {
    // Only the first '=' splits a line, so Key=a=b has the value a=b. Blanks and tabs around names
    // and values are trimmed, and CR LF and LF line ends may be mixed in one text.
    const TIniFile Ini("[Setting]\r\n  LibraryName =  /usr/lib/libfbclient.so.2  \r\n"
                       "Key=a=b\r\n\tTabbed\t=\tx y\t\r\n[ Spaced ]\nk=1\n");
    EXPECT_EQ(Ini.ReadString("SETTING", "libraryname", "default"), "/usr/lib/libfbclient.so.2");
    EXPECT_EQ(Ini.ReadString("setting", "KEY", ""), "a=b");
    EXPECT_EQ(Ini.ReadString("Setting", "Tabbed", ""), "x y");
    EXPECT_EQ(Ini.ReadString("spaced", "K", ""), "1");
    EXPECT_EQ(Ini.ReadString("Setting", "Missing", "default"), "default");
    EXPECT_FALSE(Ini.ReadValue("Setting", "Missing"));
    // Only ASCII letters fold: "É" and "é" are different names.
    const TIniFile Utf8("[Café]\nÉtat=1\n");
    // CAFé still matches Café because only C, A and F differ in case, and those are ASCII.
    EXPECT_TRUE(Utf8.ValueExists("CAFé", "État"));
    EXPECT_FALSE(Utf8.ValueExists("Café", "état"));
}

TEST(IniFile, SectionCountsOnlyWithAKey) {
    // Stray=1 comes before any header, =nokey has an empty name, and "just text" has no '='. None
    // of them makes its section count. [Full] counts through A, even though A's value is empty.
    const TIniFile Ini("; leading comment\nStray=1\n[Empty]\n\n; only a comment\n[NoEqual]\njust text\n=nokey\n"
                       "[Full]\nA=\n");
    EXPECT_FALSE(Ini.SectionExists("Empty"));
    EXPECT_FALSE(Ini.SectionExists("NoEqual"));
    EXPECT_TRUE(Ini.SectionExists("full"));
    EXPECT_FALSE(Ini.SectionExists("")) << "keys before the first header belong to no section";
    EXPECT_EQ(Ini.SectionNames(), std::vector<std::string>{"Full"});
    EXPECT_EQ(Ini.ReadString("Full", "A", "default"), "") << "present but empty is not missing";
}

TEST(IniFile, CommentsAreNotKeys) {
    // A ';' starts a comment only as the first non-blank character of a line; after a value it is
    // part of the value.
    const TIniFile Ini("[S]\n;A=1\n  ; B=2\nC=3 ; not a comment\n");
    EXPECT_FALSE(Ini.ValueExists("S", ";A"));
    EXPECT_FALSE(Ini.ValueExists("S", "A"));
    EXPECT_FALSE(Ini.ValueExists("S", "B"));
    EXPECT_EQ(Ini.ReadString("S", "C", ""), "3 ; not a comment");
}

TEST(IniFile, ValuesAreCutAt2047BytesOnACharacterBoundary) {
    struct Case {
        std::string Value;
        std::size_t Expected;
    };
    // ж is two bytes, so 2046 + 2 = 2048 ends past the limit and the cut at 2046 drops the whole
    // letter. € is three bytes, so 2046 + 3 = 2049 is also cut to 2046. 2045 + 2 and 2044 + 3 both
    // end at exactly 2047 and stay whole.
    const std::string A2046(2046, 'a');
    const Case Cases[] = {
        {std::string(2047, 'a'), 2047},
        {std::string(3000, 'a'), 2047},
        {A2046 + "ж", 2046},                  // two-byte letter across the limit goes out whole
        {A2046 + "€x", 2046},                 // three-byte sign starting at the last allowed byte
        {std::string(2045, 'a') + "ж", 2047}, // ends exactly at the limit
        {std::string(2044, 'a') + "€", 2047},
    };
    for (const auto& C : Cases) {
        const TIniFile Ini("[S]\nK=" + C.Value + "\n");
        const std::string Read = Ini.ReadString("S", "K", "");
        EXPECT_EQ(Read.size(), C.Expected);
        EXPECT_EQ(Read, C.Value.substr(0, C.Expected));
    }
}

TEST(IniFile, Integers) {
    struct Case {
        const char* Text;
        std::optional<std::int32_t> Expected;
    };
    // Decimal may carry one sign. Hex needs 0x, 0X or $ and takes no sign, so -0x0A fails.
    // 0x80000000 is 2147483648, one past INT32_MAX. Any text that is not wholly a number, empty
    // text included, gives no value.
    const Case Cases[] = {
        {"0", 0},
        {"20", 20},
        {"-3", -3},
        {"+7", 7},
        {"0x0A", 10},
        {"0X1f", 31},
        {"$1F", 31},
        {"$ff", 255},
        {"0x7FFFFFFF", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"2147483648", {}},
        {"0x80000000", {}},
        {"abc", {}},
        {"", {}},
        {"1.5", {}},
        {"12abc", {}},
        {"0x", {}},
        {"$", {}},
        {"-", {}},
        {"--3", {}},
        {"-0x0A", {}},
        {"yes", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ParseIniInteger(C.Text), C.Expected) << C.Text;

    // A=2 reads as true, so a nonzero integer counts as true. ReadInteger falls back to its
    // default both for a missing key and for text that is not an integer.
    const TIniFile Ini("[S]\nA=2\nB=yes\nC=0\nD=abc\n");
    EXPECT_TRUE(Ini.ReadBool("S", "A", false));
    EXPECT_FALSE(Ini.ReadBool("S", "B", false));
    EXPECT_FALSE(Ini.ReadBool("S", "C", true));
    EXPECT_EQ(Ini.ReadInteger("S", "D", 20), 20);
    EXPECT_EQ(Ini.ReadInteger("S", "Missing", 20), 20);
}

TEST(IniFile, WritesKeepOrderAndEverythingElse) {
    TIniFile Ini("; kept\n[First]\nA=1\n; note\n\n[Second]\nX=1\n");
    Ini.WriteString("first", "B", "2");  // behind the last key, before the comment
    Ini.WriteString("FIRST", "a", "10"); // replaced in place
    Ini.WriteInteger("Third", "N", -4);  // new section at the end
    Ini.WriteBool("Third", "Flag", true);
    // The replaced line takes the caller's spelling of the name (a, not A). A new section gets one
    // blank line before it, but not when the text was empty, as Fresh shows.
    EXPECT_EQ(Ini.Text(), "; kept\n[First]\na=10\nB=2\n; note\n\n[Second]\nX=1\n\n[Third]\nN=-4\nFlag=1\n");
    EXPECT_EQ(Ini.KeyNames("first"), (std::vector<std::string>{"a", "B"}));

    TIniFile Fresh;
    Fresh.WriteString("S", "K", "v");
    EXPECT_EQ(Fresh.Text(), "[S]\nK=v\n");
}

TEST(IniFile, LineBreaksInValuesCannotInjectKeys) {
    TIniFile Ini;
    // Each CR and each LF in a written value becomes one space, so \r\n turns into two spaces. The
    // embedded key and header stay inside the value of Library.
    Ini.WriteString("S", "Library", "a\nSYSDBAPassword=00\r\n[Other]\rX=1");
    Ini.WriteString("S", "After", "z");
    const TIniFile Back(Ini.Text());
    EXPECT_EQ(Back.KeyNames("S"), (std::vector<std::string>{"Library", "After"}));
    EXPECT_EQ(Back.ReadString("S", "Library", ""), "a SYSDBAPassword=00  [Other] X=1");
    EXPECT_FALSE(Back.SectionExists("Other"));
}

TEST(IniFile, EraseSectionRemovesEveryCopy) {
    // Reads see the keys of both [0] headers. EraseSection removes both with their keys, and
    // erasing a name that does not exist changes nothing.
    TIniFile Ini("[0]\nA=1\n[1]\nB=1\n[0]\nC=1\n");
    EXPECT_EQ(Ini.ReadString("0", "C", ""), "1") << "keys of a repeated section are found in file order";
    Ini.EraseSection("0");
    Ini.EraseSection("missing");
    EXPECT_EQ(Ini.Text(), "[1]\nB=1\n");
}

TEST(IniFile, ByteOrderMarkAndMissingFinalNewline) {
    // The UTF-8 byte order mark is skipped before parsing, and the last line needs no newline.
    const TIniFile Ini("\xEF\xBB\xBF[S]\r\nK=v");
    EXPECT_EQ(Ini.ReadString("S", "K", ""), "v");
    // Written back with its mark, so that a second mark (found by fuzzing), which is text of the first line, is
    // not taken for the mark on the next read.
    EXPECT_EQ(Ini.Text(), "\xEF\xBB\xBF[S]\nK=v\n");
    // Only the first mark is a mark; the second is the text of the first line. Text() writes both,
    // so the result reads back unchanged.
    const std::string Twice = TIniFile("\xEF\xBB\xBF\xEF\xBB\xBF").Text();
    EXPECT_EQ(Twice, "\xEF\xBB\xBF\xEF\xBB\xBF\n");
    EXPECT_EQ(TIniFile(Twice).Text(), Twice);
    EXPECT_EQ(TIniFile("[S]\nK=v\n").Text(), "[S]\nK=v\n");
}

TEST(IniFile, CarriageReturnsBeforeALineEndAreAllPartOfIt) {
    // Found by fuzzing: "K=v\r\r" read as "v\r" and, written back and read again, as "v".
    for (const char* Text : {"[S]\r\nK=v\r\r\n", "[S]\r\nK=v\r\r", "[S]\r\r\nK=v\r"}) {
        const TIniFile Ini(Text);
        EXPECT_EQ(Ini.ReadValue("S", "K"), "v") << Text;
        const std::string Written = Ini.Text();
        EXPECT_EQ(TIniFile(Written).Text(), Written) << Text;
    }
    // Inside a line a carriage return is text.
    EXPECT_EQ(TIniFile("[S]\nK=a\rb\n").ReadValue("S", "K"), "a\rb");
}
