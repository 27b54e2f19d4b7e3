/*
 * Tests for ParseScript, which turns an isql-style script into TScriptStatement records, each with
 * a kind, the line where its text begins, its text without the terminator, and a Message that
 * Error statements carry. The split cases are a table run through one parameterized test that
 * compares kind, line and text statement by statement. The classification cases wrap one statement
 * at a time with "\n;" to check its kind, its Retain flag and that its text comes back unchanged.
 * Further tests cover the arguments that applied commands carry, where error messages point, that
 * every entry of IsqlCommandRules acts as its Action says, and SplitLines.
 */
#include "ScriptParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvara;
using Kind = TScriptStatementKind;

namespace {

struct TExpected {
    Kind Expected;
    int Line;
    std::string Text;
};

// Name becomes the test's parameter name through the lambda at instantiation, so it must be unique
// and made only of letters, digits and underscores.
struct TSplitCase {
    const char* Name;
    std::string Script;
    std::vector<TExpected> Expected;
};

// Comparisons are made on these names rather than on the enum, so a mismatch prints "Sql" against
// "Error" instead of raw numbers; "?" covers a value the switch does not list.
std::string KindName(Kind K) {
    switch (K) {
    case Kind::Sql:
        return "Sql";
    case Kind::Commit:
        return "Commit";
    case Kind::Rollback:
        return "Rollback";
    case Kind::SetAutoDDL:
        return "SetAutoDDL";
    case Kind::SetSqlDialect:
        return "SetSqlDialect";
    case Kind::SetTransaction:
        return "SetTransaction";
    case Kind::Skipped:
        return "Skipped";
    case Kind::Error:
        return "Error";
    case Kind::Quit:
        return "Quit";
    }
    return "?";
}

const std::vector<TSplitCase>& SplitCases() {
    // The rules these cases pin down: a terminator inside strings, quoted identifiers, q-strings
    // and comments does not count. "\r", "\n" and "\r\n" each end a line. A leading byte order
    // mark is skipped. An unterminated last statement is still returned, and empty statements are
    // dropped. An unclosed string, identifier, q-string or comment gives one Error statement
    // holding the rest of the script. QUIT or EXIT ends parsing, even before unclosed text.
    static const std::vector<TSplitCase> Cases = {
        {"DefaultTerminator",
         "CREATE TABLE T (A INTEGER);\nINSERT INTO T VALUES (1);\n",
         {{Kind::Sql, 1, "CREATE TABLE T (A INTEGER)"}, {Kind::Sql, 2, "INSERT INTO T VALUES (1)"}}},
        {"SetTermAndBack",
         "SET TERM ^ ;\n"
         "CREATE PROCEDURE P AS\n"
         "BEGIN\n"
         "  INSERT INTO T VALUES (1);\n"
         "END^\n"
         "SET TERM ; ^\n"
         "INSERT INTO T VALUES (2);\n",
         {{Kind::Sql, 2, "CREATE PROCEDURE P AS\nBEGIN\n  INSERT INTO T VALUES (1);\nEND"},
          {Kind::Sql, 7, "INSERT INTO T VALUES (2)"}}},
        {"MultiCharacterTerminator",
         "set term !! ;\nSELECT 1 FROM T WHERE A != 1; !!\nset term ;!!\nSELECT 2 FROM T;",
         {{Kind::Sql, 2, "SELECT 1 FROM T WHERE A != 1;"}, {Kind::Sql, 4, "SELECT 2 FROM T"}}},
        {"TerminatorInStrings",
         "INSERT INTO T VALUES ('a;b', 'it''s;', '');\nSELECT 1 FROM T;",
         {{Kind::Sql, 1, "INSERT INTO T VALUES ('a;b', 'it''s;', '')"}, {Kind::Sql, 2, "SELECT 1 FROM T"}}},
        {"TerminatorInQuotedIdentifiers",
         "CREATE TABLE \"A;B\" (\"x\"\";\" INTEGER);\nDROP TABLE \"A;B\";",
         {{Kind::Sql, 1, "CREATE TABLE \"A;B\" (\"x\"\";\" INTEGER)"}, {Kind::Sql, 2, "DROP TABLE \"A;B\""}}},
        {"TerminatorInQStrings",
         "SELECT q'{a;b}' FROM T;\nSELECT Q'!x;'y!' FROM T;\nSELECT q'(;)', q'<;>', q'[;]' FROM T;",
         {{Kind::Sql, 1, "SELECT q'{a;b}' FROM T"},
          {Kind::Sql, 2, "SELECT Q'!x;'y!' FROM T"},
          {Kind::Sql, 3, "SELECT q'(;)', q'<;>', q'[;]' FROM T"}}},
        {"TerminatorInLineComment",
         "SELECT 1 FROM T -- no; end here\n;\nSELECT 2 FROM T;",
         {{Kind::Sql, 1, "SELECT 1 FROM T -- no; end here"}, {Kind::Sql, 3, "SELECT 2 FROM T"}}},
        {"TerminatorInBlockComments",
         "/* a; b */ SELECT 1 /* ; */ FROM T;",
         {{Kind::Sql, 1, "SELECT 1 /* ; */ FROM T"}}},
        {"CommentMarksInStrings",
         "SELECT '--;', '/*' FROM T; SELECT 2 FROM T; -- */",
         {{Kind::Sql, 1, "SELECT '--;', '/*' FROM T"}, {Kind::Sql, 1, "SELECT 2 FROM T"}}},
        {"QuotesInComments",
         "-- it's\nSELECT 1 FROM T; /* \" */ SELECT 2 FROM T;",
         {{Kind::Sql, 2, "SELECT 1 FROM T"}, {Kind::Sql, 2, "SELECT 2 FROM T"}}},
        // Block comments do not nest: the first "*/" closes, the rest is statement text again.
        {"NestedLookingComment",
         "/* outer /* inner */ SELECT 1 FROM T; */",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Sql, 1, "*/"}}},
        {"CrLfLineNumbers",
         "SELECT 1 FROM T;\r\n\r\n/* one\r\n two */\r\n  SELECT 2\r\n FROM T;\r\nSELECT 3 FROM T;\r\n",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Sql, 5, "SELECT 2\r\n FROM T"}, {Kind::Sql, 7, "SELECT 3 FROM T"}}},
        {"CrLineEnds",
         "SELECT 1 FROM T;\rSELECT 2 FROM T;\r\rSELECT 3 FROM T;",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Sql, 2, "SELECT 2 FROM T"}, {Kind::Sql, 4, "SELECT 3 FROM T"}}},
        {"LeadingCommentsNotInTextOrLine",
         "-- header\n  /* x\n y */ SELECT 1\nFROM T ;",
         {{Kind::Sql, 3, "SELECT 1\nFROM T"}}},
        {"LineNumbersInsideMultiLineStrings",
         "INSERT INTO T VALUES ('one\ntwo;\nthree');\nSELECT 1 FROM T;",
         {{Kind::Sql, 1, "INSERT INTO T VALUES ('one\ntwo;\nthree')"}, {Kind::Sql, 4, "SELECT 1 FROM T"}}},
        {"TriggerBody",
         "SET TERM ^;\n"
         "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS\n"
         "BEGIN\n"
         "  IF (NEW.A IS NULL) THEN NEW.A = 0; -- default; really\n"
         "  NEW.B = 'x;^'; /* ^ */\n"
         "END^\n"
         "SET TERM ;^",
         {{Kind::Sql, 2,
           "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS\nBEGIN\n  IF (NEW.A IS NULL) THEN NEW.A = 0; -- default; "
           "really\n  NEW.B = 'x;^'; /* ^ */\nEND"}}},
        {"ExecuteBlock",
         "SET TERM # ;\n"
         "EXECUTE BLOCK AS\n"
         "DECLARE I INTEGER = 0;\n"
         "BEGIN\n"
         "  WHILE (I < 3) DO BEGIN INSERT INTO T VALUES (:I); I = I + 1; END\n"
         "END#\n"
         "SET TERM ; #\n"
         "COMMIT;",
         {{Kind::Sql, 2,
           "EXECUTE BLOCK AS\nDECLARE I INTEGER = 0;\nBEGIN\n  WHILE (I < 3) DO BEGIN INSERT INTO T VALUES (:I); I = I "
           "+ "
           "1; END\nEND"},
          {Kind::Commit, 8, "COMMIT"}}},
        {"UnterminatedLastStatement",
         "SELECT 1 FROM T;\nSELECT 2\nFROM T\n\n",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Sql, 2, "SELECT 2\nFROM T"}}},
        {"EmptyStatementsDropped",
         ";;\n ; SELECT 1 FROM T;; /* only a comment */ ;\n-- trailing comment",
         {{Kind::Sql, 2, "SELECT 1 FROM T"}}},
        {"EmptyScript", " \n\t\r\n-- nothing\n/* at all */", {}},
        {"ByteOrderMark",
         "\xEF\xBB\xBFSELECT 1 FROM T;\nSELECT 2 FROM T;",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Sql, 2, "SELECT 2 FROM T"}}},
        {"UnterminatedStringKeepsTheRest",
         "SELECT 1 FROM T;\nINSERT INTO T VALUES ('abc);\nSELECT 3 FROM T;\n",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Error, 2, "INSERT INTO T VALUES ('abc);\nSELECT 3 FROM T;"}}},
        {"UnterminatedIdentifier", "SELECT \"A FROM T;", {{Kind::Error, 1, "SELECT \"A FROM T;"}}},
        {"UnterminatedQString",
         "SELECT 1 FROM T;\nSELECT q'{a;} FROM T;",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Error, 2, "SELECT q'{a;} FROM T;"}}},
        {"UnterminatedCommentBetweenStatements",
         "SELECT 1 FROM T;\n\n/* never\nclosed; SELECT 2 FROM T;",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Error, 3, "/* never\nclosed; SELECT 2 FROM T;"}}},
        {"UnterminatedCommentInStatement",
         "SELECT 1\n/* oops; FROM T;",
         {{Kind::Error, 1, "SELECT 1\n/* oops; FROM T;"}}},
        {"SetTermWithoutTerminatorIsReported",
         "SET TERM ;\nSELECT 1 FROM T;",
         {{Kind::Error, 1, "SET TERM"}, {Kind::Sql, 2, "SELECT 1 FROM T"}}},
        {"SetTermWithForbiddenCharactersKeepsTheOldOne",
         "SET TERM '^' ;\nSELECT 1 FROM T;\nSET TERM */ ;\nSELECT 2 FROM T;",
         {{Kind::Error, 1, "SET TERM '^'"},
          {Kind::Sql, 2, "SELECT 1 FROM T"},
          {Kind::Error, 3, "SET TERM */"},
          {Kind::Sql, 4, "SELECT 2 FROM T"}}},
        {"SetTermAbbreviatedAndAfterComment",
         "/* procs */ SET TERMINATOR ^ ;\nSELECT 1 FROM T^\nset termi ; ^\nSELECT 2 FROM T;",
         {{Kind::Sql, 2, "SELECT 1 FROM T"}, {Kind::Sql, 4, "SELECT 2 FROM T"}}},
        {"QuitEndsTheScript",
         "SELECT 1 FROM T;\nQUIT;\nSELECT 2 FROM T;\n'never closed",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Quit, 2, "QUIT"}}},
        {"ExitWithoutTerminator",
         "SELECT 1 FROM T;\nexit",
         {{Kind::Sql, 1, "SELECT 1 FROM T"}, {Kind::Quit, 2, "exit"}}},
    };
    // Returned by reference to the static, so the vector outlives every test instance that reads
    // from it.
    return Cases;
}

// The fixture only supplies GetParam; each TSplitCase becomes its own test instance.
class ScriptSplitTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(ScriptSplitTest, Splits) {
    const TSplitCase& Case = GetParam();
    const std::vector<TScriptStatement> Got = ParseScript(Case.Script);
    // The count is asserted first so that the indexed loop below never reads past either vector.
    ASSERT_EQ(Got.size(), Case.Expected.size());
    for (size_t I = 0; I < Got.size(); ++I) {
        // Failures are labelled with the 1-based position of the statement in the result.
        SCOPED_TRACE("statement " + std::to_string(I + 1));
        // Got's Message is printed so that an unexpected Error shows the parser's own explanation.
        EXPECT_EQ(KindName(Got[I].Kind), KindName(Case.Expected[I].Expected)) << Got[I].Message;
        EXPECT_EQ(Got[I].Line, Case.Expected[I].Line);
        EXPECT_EQ(Got[I].Text, Case.Expected[I].Text);
        // The invariant holds in both directions: Error statements, and only those, carry a
        // non-empty Message.
        EXPECT_EQ(Got[I].Kind == Kind::Error, !Got[I].Message.empty());
    }
}

// The name lambda turns each case's Name into the suffix of its test name, e.g.
// ScriptParser/ScriptSplitTest.Splits/CrLineEnds.
INSTANTIATE_TEST_SUITE_P(ScriptParser, ScriptSplitTest, ::testing::ValuesIn(SplitCases()),
                         [](const ::testing::TestParamInfo<TSplitCase>& Info) { return std::string(Info.param.Name); });

// Retain defaults to false, so only the COMMIT and ROLLBACK cases that end in RETAIN set it.
struct TClassifyCase {
    std::string Statement;
    Kind Expected;
    bool Retain = false;
};

// The cases show how words are matched. COMMIT must be a whole word, so "COMMITTED_ORDERS" stays
// Sql. ROLLBACK with a savepoint target goes to the server. Short forms such as "SET AUTO", "SET
// STAT", "SET WNG", "IN" and "OUT" are recognized, while "SET WAR" is passed on as Sql. Commands
// that would reach past the connected database, such as CREATE DATABASE, CONNECT, SHELL, INPUT and
// OUTPUT, come back as Error.
TEST(ScriptParser, ClassifiesTransactionControlAndIsqlCommands) {
    const std::vector<TClassifyCase> Cases = {
        {"COMMIT", Kind::Commit},
        {"commit work", Kind::Commit},
        {"Commit /* why */ Work -- done", Kind::Commit},
        {"COMMIT RETAIN", Kind::Commit, true},
        {"COMMIT WORK RETAIN SNAPSHOT", Kind::Commit, true},
        {"ROLLBACK", Kind::Rollback},
        {"rollback work", Kind::Rollback},
        {"ROLLBACK WORK RETAIN", Kind::Rollback, true},
        {"ROLLBACK TO SAVEPOINT S1", Kind::Sql},
        {"ROLLBACK WORK TO S1", Kind::Sql},
        {"COMMITTED_ORDERS", Kind::Sql},
        {"SET AUTODDL OFF", Kind::SetAutoDDL},
        {"set auto on", Kind::SetAutoDDL},
        {"SET AUTODDL", Kind::SetAutoDDL},
        {"SET AUTODDL MAYBE", Kind::Error},
        {"SET SQL DIALECT 1", Kind::SetSqlDialect},
        {"SET SQL DIALECT 4", Kind::Error},
        {"SET NAMES WIN1251", Kind::Skipped},
        {"SET ECHO ON", Kind::Skipped},
        {"SET LIST ON", Kind::Skipped},
        {"SET COUNT ON", Kind::Skipped},
        {"SET STAT ON", Kind::Skipped},
        {"SET STATS ON", Kind::Skipped},
        {"SET PLANONLY ON", Kind::Skipped},
        {"SET HEADING OFF", Kind::Skipped},
        {"SET BAIL ON", Kind::Skipped},
        {"SET WARNINGS OFF", Kind::Skipped},
        {"SET WNG OFF", Kind::Skipped},
        {"SET TIME ON", Kind::Skipped},
        {"SET BLOB ALL", Kind::Skipped},
        {"HELP", Kind::Skipped},
        {"SET STATISTICS INDEX I1", Kind::Sql},
        {"SET GENERATOR G TO 5", Kind::Sql},
        {"SET TIME ZONE 'Europe/Moscow'", Kind::Sql},
        {"SET WAR OFF", Kind::Sql},
        {"SET TRANSACTION SNAPSHOT", Kind::SetTransaction},
        {"set transaction read only wait", Kind::SetTransaction},
        {"SET BULK_INSERT INSERT INTO T VALUES (?)", Kind::Error},
        {"CREATE DATABASE 'localhost:/tmp/other.fdb' USER 'SYSDBA'", Kind::Error},
        {"create schema '/tmp/other.fdb'", Kind::Error},
        {"DROP DATABASE", Kind::Error},
        {"CONNECT '/tmp/other.fdb'", Kind::Error},
        {"SHOW TABLES", Kind::Error},
        {"INPUT other.sql", Kind::Error},
        {"in other.sql", Kind::Error},
        {"OUTPUT /tmp/out.txt", Kind::Error},
        {"OUT /tmp/out.txt", Kind::Error},
        {"SHELL rm -rf /tmp/x", Kind::Error},
        {"!ls", Kind::Error},
        {"EDIT", Kind::Error},
        {"BLOBDUMP 1:2 /tmp/x", Kind::Error},
        {"CREATE TABLE DATABASE_LOG (A INTEGER)", Kind::Sql},
        {"ALTER DATABASE ADD DIFFERENCE FILE '/tmp/x.delta'", Kind::Sql},
        {"SHOWCASE_UPDATE", Kind::Sql},
        {"EXIT", Kind::Quit},
    };
    for (const TClassifyCase& Case : Cases) {
        SCOPED_TRACE(Case.Statement);
        // The terminator goes on a line of its own, so a trailing "-- done" comment cannot swallow
        // it. Text must still equal the case exactly, with any inner comments kept.
        const std::vector<TScriptStatement> Got = ParseScript(Case.Statement + "\n;");
        // ASSERT returns from the whole test, so a wrong count ends every remaining case and not
        // just this one.
        ASSERT_EQ(Got.size(), 1u);
        EXPECT_EQ(KindName(Got[0].Kind), KindName(Case.Expected));
        EXPECT_EQ(Got[0].Retain, Case.Retain);
        EXPECT_EQ(Got[0].Text, Case.Statement);
        EXPECT_EQ(Got[0].Kind == Kind::Error, !Got[0].Message.empty());
    }
}

// All five commands share one line. The trailing space after the last ";" adds no statement. A
// bare SET AUTODDL means Toggle, and only EXIT, not QUIT, sets CommitOnQuit.
TEST(ScriptParser, CarriesArgumentsOfAppliedCommands) {
    const auto Got = ParseScript("SET AUTODDL OFF; SET AUTODDL ON; SET AUTODDL; SET SQL DIALECT 1; EXIT; ");
    ASSERT_EQ(Got.size(), 5u);
    EXPECT_EQ(Got[0].AutoDDL, TAutoDDLSwitch::Off);
    EXPECT_EQ(Got[1].AutoDDL, TAutoDDLSwitch::On);
    EXPECT_EQ(Got[2].AutoDDL, TAutoDDLSwitch::Toggle);
    EXPECT_EQ(Got[3].Dialect, 1);
    EXPECT_TRUE(Got[4].CommitOnQuit);
    const auto Quit = ParseScript("QUIT;");
    ASSERT_EQ(Quit.size(), 1u);
    EXPECT_FALSE(Quit[0].CommitOnQuit);
}

TEST(ScriptParser, ErrorMessagesNameWhereTheOpenTextBegan) {
    const auto String = ParseScript("SELECT 1 FROM T;\nSELECT\n  'abc FROM T;\n");
    ASSERT_EQ(String.size(), 2u);
    EXPECT_EQ(String[1].Line, 2);
    EXPECT_NE(String[1].Message.find("Строковая константа"), std::string::npos) << String[1].Message;
    EXPECT_NE(String[1].Message.find("строке номер 3"), std::string::npos) << String[1].Message;

    const auto Comment = ParseScript("SELECT 1 FROM T;\n/*\n");
    ASSERT_EQ(Comment.size(), 2u);
    EXPECT_NE(Comment[1].Message.find("Комментарий"), std::string::npos) << Comment[1].Message;
    EXPECT_NE(Comment[1].Message.find("строке номер 2"), std::string::npos) << Comment[1].Message;

    // A refused command's message names the command word itself.
    const auto Refused = ParseScript("CONNECT 'other.fdb';");
    ASSERT_EQ(Refused.size(), 1u);
    EXPECT_NE(Refused[0].Message.find("CONNECT"), std::string::npos) << Refused[0].Message;
}

// Every rule must have an explanation, and must have a Message exactly when its Action is
// Reported. Each rule is then run as its words plus " 1", and the resulting kind must match its
// Action.
TEST(ScriptParser, EveryRuleIsReachableAndDocumented) {
    ASSERT_GE(IsqlCommandRules().size(), 20u);
    for (const TIsqlCommandRule& Rule : IsqlCommandRules()) {
        SCOPED_TRACE(Rule.Words);
        EXPECT_STRNE(Rule.Explanation, "");
        EXPECT_EQ(Rule.Action == TIsqlCommandAction::Reported, std::string(Rule.Message) != "");
        // The appended " 1" gives every command the same single argument word, so one statement
        // text serves all the rules.
        std::string Statement = std::string(Rule.Words) + " 1";
        // SET TERMINATOR is consumed by the parser rather than returned as a statement, so the
        // single-statement assertion below would fail for it.
        if (std::string(Rule.Words) == "SET TERMINATOR")
            continue; // consumed by the parser; covered by the split cases
        const auto Got = ParseScript(Statement + ";");
        ASSERT_EQ(Got.size(), 1u);
        switch (Rule.Action) {
        case TIsqlCommandAction::Skipped:
            EXPECT_EQ(KindName(Got[0].Kind), "Skipped");
            break;
        case TIsqlCommandAction::Reported:
            EXPECT_EQ(KindName(Got[0].Kind), "Error");
            EXPECT_EQ(Got[0].Message, Rule.Message);
            break;
        case TIsqlCommandAction::EndsRun:
            EXPECT_EQ(KindName(Got[0].Kind), "Quit");
            break;
        case TIsqlCommandAction::Server:
            EXPECT_EQ(KindName(Got[0].Kind), "Sql");
            break;
        // Applied commands come back as their own kinds, such as Commit or SetAutoDDL, so the only
        // thing checked is that they were not passed to the server.
        case TIsqlCommandAction::Applied:
            EXPECT_NE(KindName(Got[0].Kind), "Sql");
            break;
        }
    }
}

// "\r\n" counts as one break, and a lone "\r" or "\n" as one each. Empty lines in between are
// kept, while empty input gives no lines rather than one empty line.
TEST(ScriptParser, SplitLinesAcceptsEveryLineEnd) {
    EXPECT_EQ(SplitLines("a\nb\r\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitLines("one line"), (std::vector<std::string>{"one line"}));
    EXPECT_TRUE(SplitLines("").empty());
}

} // namespace
